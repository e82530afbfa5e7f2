// Hook request bytes and the reply reader's accept/reject table.
#include "vantro/permissions/hook_io.hpp"

#include <gtest/gtest.h>

#include "vantro/codec/document.hpp"
#include "vantro/codec/writer.hpp"
#include "vantro/common/overloaded.hpp"
#include "vantro/testing/expected.hpp"

namespace vantro::permissions {
namespace {

using codec::JsonDocument;

std::string render(const std::expected<CommandResponse, std::string>& r) {
  if (!r) return "error: " + r.error();
  return std::visit(common::Overloaded{
                        [](const reply::Continue&) { return std::string("continue"); },
                        [](const reply::Block& b) { return "block " + b.reason; },
                        [](const reply::Modify& m) { return "modify " + codec::to_json(m.input); },
                        [](const reply::AddContext& a) { return "add_context " + a.content; },
                        [](const reply::Allow& a) { return "allow " + a.reason.value_or("(none)"); },
                        [](const reply::Deny& d) { return "deny " + d.reason.value_or("(none)"); },
                    },
                    *r);
}

TEST(HookRequest, OneCompactLineInMemberOrder) {
  JsonDocument payload = JsonDocument::object(
      {{"b", JsonDocument("line\nand\ttab\x01")}, {"a", JsonDocument(2.0)}, {"n", JsonDocument(1.0 / 0.0)}});
  auto line = hook_request_line(HookEvent::ToolExecuteBefore, "s1", "C:\\work\\app", payload);
  VANTRO_ASSERT_OK(line);
  EXPECT_EQ(*line, R"({"event":"tool.execute.before","session_id":"s1","cwd":"C:\\work\\app","payload":)"
                   R"({"b":"line\nand\ttab\u0001","a":2.0,"n":null}})"
                   "\n");
  EXPECT_FALSE(hook_request_line(HookEvent::CwdChanged, "s", std::string("/tmp/\xff"), nullptr));
}

TEST(HookReply, AcceptsAndRejects) {
  struct Case {
    std::string text, expected;  // an expected "error…" only checks that the reply is rejected
  } cases[] = {
      {R"({"action":"continue"})", "continue"},
      {R"({"action":"continue","reason":"x","extra":[1]})", "continue"},
      {R"({"reason":"denied","action":"block"})", "block denied"},
      {R"({"action":"block"})", "error…"},
      {R"({"action":"block","reason":null})", "error…"},
      {R"({"action":"allow"})", "allow (none)"},
      {R"({"action":"allow","reason":null})", "allow (none)"},
      {R"({"action":"deny","reason":"x"})", "deny x"},
      {R"({"action":"deny","reason":"x","note":1})", "error…"},
      {R"({"action":"Block","reason":"x"})", "error…"},
      {R"({"action":" block","reason":"x"})", "error…"},
      {R"({"action":"modify","input":null})", "modify null"},
      {R"({"action":"modify"})", "error…"},
      {R"({"action":"modify","input":{"z":1,"a":2.5,"f":1.0}})", R"(modify {"z":1,"a":2.5,"f":1.0})"},
      {R"({"action":"add_context","content":""})", "add_context "},
      {R"({"action":"block","action":"block","reason":"x"})", "error…"},
      {R"(["block","denied"])", "block denied"},
      {R"(["continue"])", "continue"},
      {R"(["allow",null])", "allow (none)"},
      {R"(["allow"])", "error…"},
      {R"(["continue",1])", "error…"},
      {R"([])", "error…"},
      {R"("continue")", "error…"},
      {"true", "error…"},
      {"7", "error…"},
      {R"({"action":"continue"}{"action":"continue"})", "error…"},
      {"{\"action\":\"continue\"}  \n", "continue"},
      {R"({"reason":"x"})", "error…"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string got = render(read_command_response(c.text));
    if (c.expected == "error…") EXPECT_TRUE(got.starts_with("error: ")) << got;
    else EXPECT_EQ(got, c.expected);
  }
}

TEST(HookReply, NestingLimit) {
  auto nested = [](int depth) {  // the reply object is the first level
    std::string input;
    for (int i = 1; i < depth; ++i) input += "[";
    for (int i = 1; i < depth; ++i) input += "]";
    return R"({"action":"modify","input":)" + input + "}";
  };
  EXPECT_TRUE(read_command_response(nested(127)));
  EXPECT_FALSE(read_command_response(nested(128)));
}

}  // namespace
}  // namespace vantro::permissions
