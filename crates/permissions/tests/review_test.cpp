// The model security review: transcript, message, answer reading and the model call.
#include "vantro/permissions/review.hpp"

#include <gtest/gtest.h>

#include "vantro/codec/document.hpp"
#include "vantro/codec/writer.hpp"
#include "vantro/common/overloaded.hpp"

namespace vantro::permissions {
namespace {

transcript::ChatMessage user(std::vector<std::string> texts) {
  transcript::ChatMessage m;
  for (auto& t : texts) m.parts.push_back(transcript::TextPart{std::move(t)});
  return m;
}
transcript::ChatMessage calls(std::vector<std::pair<std::string, std::string>> list) {
  transcript::ChatMessage m;
  m.speaker = transcript::Speaker::Model;
  transcript::ToolCallPart part;
  for (auto& [name, args] : list) part.calls.push_back(transcript::ToolCall{"id", name, args});
  m.parts.push_back(transcript::TextPart{"thinking aloud"});
  m.parts.push_back(std::move(part));
  return m;
}

std::string render(const ReviewVerdict& v) {
  return std::visit(common::Overloaded{[](const review_verdict::Allow& a) { return "allow: " + a.reason; },
                                       [](const review_verdict::Block& b) { return "block: " + b.reason; },
                                       [](const review_verdict::Failed& f) { return "failed: " + f.message; }},
                    v);
}

TEST(ReviewTranscript, UserTextsAndToolCallsOnly) {
  auto t = compact_transcript({user({"  \n "}), user({"fix it", "please"}),
                               calls({{"edit", R"({"path":"a","new_string":"s"})"}, {"shell", "not json"}})});
  EXPECT_EQ(codec::to_json(t),
            R"([{"role":"user","text":"fix it\nplease"},{"role":"assistant","tool":"edit","args":{"path":"a"}},)"
            R"({"role":"assistant","tool":"shell","args":"not json"}])");
  EXPECT_EQ(codec::to_json(compact_transcript({calls({})})), "[]");
}

TEST(ReviewTranscript, OldestItemsGoFirstButTheNewestStays) {
  const std::string big(40'000, 'a');
  auto t = compact_transcript({user({"old"}), user({big}), user({big})});
  ASSERT_EQ(t.as_array().size(), 1u);
  auto single = compact_transcript({user({std::string(100'000, 'b')})});
  EXPECT_EQ(single.as_array().size(), 1u);
}

TEST(ReviewAnswer, StrictObjectWithAReason) {
  struct Case {
    std::string text, expected;
  } cases[] = {
      {" \n{\"should_block\": false, \"reason\": \"  asked for  \"}\n", "allow: asked for"},
      {R"({"should_block": true, "reason": "too wide"})", "block: too wide"},
      {R"({"should_block": true})", "block: no reason given"},
      {R"({"should_block": false, "reason": "   "})", "failed: review allowed without a reason"},
      {R"({"reason": "x"})", "failed: review returned invalid JSON: missing field `should_block` at line 1 column 15"},
      {R"({"should_block": true, "reason": "x"} trailing)", "failed: review returned invalid JSON: …"},
      {"```json\n{\"should_block\": false}\n```", "failed: review returned invalid JSON: …"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string got = render(read_review_answer(c.text));
    if (c.expected.ends_with("…")) EXPECT_TRUE(got.starts_with(c.expected.substr(0, c.expected.size() - 3))) << got;
    else EXPECT_EQ(got, c.expected);
  }
}

TEST(ModelReviewer, SendsTheFixedPromptAndOneMessage) {
  EXPECT_EQ(review_system_prompt().size(), 1294u);
  EXPECT_EQ(std::count(review_system_prompt().begin(), review_system_prompt().end(), '\n'), 18);
  ReviewCall seen;
  ModelReviewer reviewer(
      [](const PolicyRequest&) -> std::expected<std::vector<transcript::ChatMessage>, std::string> {
        return std::vector<transcript::ChatMessage>{user({"delete the build folder"})};
      },
      [&](const ReviewCall& call, std::stop_token) -> std::expected<std::string, std::string> {
        seen = call;
        return R"({"should_block":false,"reason":"requested"})";
      });
  PolicyRequest request;
  auto v =
      reviewer.review(request, "unsure", codec::JsonDocument::object({{"category", codec::JsonDocument("exec")}}), {});
  EXPECT_EQ(render(v), "allow: requested");
  EXPECT_EQ(seen.user_text, R"({"compact_transcript":[{"role":"user","text":"delete the build folder"}],)"
                            R"("policy_uncertainty":"unsure","proposed_action":{"category":"exec"}})");
  EXPECT_EQ(seen.max_tokens, 4096u);
  EXPECT_EQ(codec::to_json(seen.schema),
            R"({"type":"object","properties":{"should_block":{"type":"boolean","description":"true when the action )"
            R"(must not run; false when it is authorized"},"reason":{"type":"string"}},"required":["should_block",)"
            R"("reason"],"additionalProperties":false})");

  ModelReviewer broken(
      [](const PolicyRequest&) -> std::expected<std::vector<transcript::ChatMessage>, std::string> {
        return std::unexpected("no session");
      },
      [](const ReviewCall&, std::stop_token) -> std::expected<std::string, std::string> { return ""; });
  EXPECT_EQ(render(broken.review(request, "u", {}, {})), "failed: review context could not be prepared: no session");
}

}  // namespace
}  // namespace vantro::permissions
