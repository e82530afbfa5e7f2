#include <gtest/gtest.h>

#include "args_cases.hpp"
#include "vantro/testing/expected.hpp"
#include "vantro/tool_api/args/file.hpp"

using vantro::testing::must;

namespace vantro::tool_api {
namespace {

using testing::expect_args;
using tool_api::file::read_file::Args;

TEST(ParseArgs, BlankTextReadsAsEmptyObject) {
  expect_args<Args>({
      {"", "missing field `path` at line 1 column 2"},
      {" \r\n\t\v\f", "missing field `path` at line 1 column 2"},
      {"\u3000\u2028\u0085", "missing field `path` at line 1 column 2"},
      // No-break space is White_Space, so the text is not blank, but it is no JSON white space.
      {"\u00a0{}", "expected value at line 1 column 1"},
      // Bytes that are not UTF-8 are not blank either.
      {"\xff", "expected value at line 1 column 1"},
  });
}

TEST(ParseArgs, ReaderTextsAndPositions) {
  expect_args<Args>({
      {R"({"path":"a"} x)", "trailing characters at line 1 column 14"},
      {"null", "invalid type: null, expected struct Args at line 1 column 4"},
      {R"({"path":"a","path":"a"})", "duplicate field `path` at line 1 column 18"},
      // An ignored key's value is still read.
      {R"({"path":"a","other":"unterminated})", "EOF while parsing a string at line 1 column 34"},
      {R"({"path":"a","other":[1,{"k":null}]})", "ok"},
      // Columns count bytes: the euro sign is three.
      {"{\"path\":\"\u20ac\"} x", "trailing characters at line 1 column 16"},
      {"{\n\"path\":\n1}", "invalid type: integer `1`, expected a string at line 3 column 1"},
  });
}

TEST(ParseArgs, GuidedMessageEndsWithTheGuidance) {
  std::optional<DeferredGuidance> guidance =
      DeferredGuidance{"when", "Give a path.", {R"({"path":"a.txt"})", R"({"path":"b.txt"})"}, {}};
  auto read = parse_tool_args_guided<Args>("{}", guidance);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(),
            "invalid arguments: missing field `path` at line 1 column 2\n"
            "Expected workflow: Give a path.\n"
            "Canonical examples:\n"
            "- {\"path\":\"a.txt\"}\n"
            "- {\"path\":\"b.txt\"}\n"
            "Invalid/non-canonical examples:\n"
            "- none");

  guidance = DeferredGuidance{"when", "How.", {}, {{R"({"path":1})", "path is a string"}, {"[]", "use an object"}}};
  EXPECT_EQ(parse_tool_args_guided<Args>("[]", guidance).error().message(),
            "invalid arguments: invalid length 0, expected struct Args with 3 elements at line 1 column 2\n"
            "Expected workflow: How.\n"
            "Canonical examples:\n"
            "- none\n"
            "Invalid/non-canonical examples:\n"
            "- {\"path\":1} \u2014 path is a string\n"
            "- [] \u2014 use an object");

  // Without guidance the guided form is the plain one.
  EXPECT_EQ(parse_tool_args_guided<Args>("{}", std::nullopt).error().message(),
            "invalid arguments: missing field `path` at line 1 column 2");
  EXPECT_EQ(must(parse_tool_args_guided<Args>(R"({"path":"a"})", guidance)).path, "a");
}

}  // namespace
}  // namespace vantro::tool_api
