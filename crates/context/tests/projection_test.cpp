// The projection of stored entries: summaries, skill blocks, rounds with their results, foreign models,
// user files and corrupt history.

#include <gtest/gtest.h>

#include <vantro/testing/log_capture.hpp>

#include "context_fixture.hpp"

namespace vantro::context {
namespace {

using testing::ContextTest;
using testing::render;
using RoundId = common::RoundId;

std::string summary_text(std::int64_t from, std::int64_t to, std::string_view content) {
  return fmt::format("<conversation_summary turns=\"{}-{}\">\n{}\n</conversation_summary>", from, to, content);
}

TEST_F(ContextTest, NothingGivesNoMessages) { EXPECT_TRUE(project().empty()); }

TEST_F(ContextTest, OnlySummariesGiveOneUserMessageInRangeOrder) {
  t.compaction(9, 5, 8, "later");
  t.compaction(6, 1, 4, "earlier");
  EXPECT_EQ(render(project()),
            "user: text[" + summary_text(1, 4, "earlier") + "] text[" + summary_text(5, 8, "later") + "]\n");
}

TEST_F(ContextTest, SummariesStandWhereTheirFirstEntryStood) {
  const RoundId r1 = RoundId::generate(), r2 = RoundId::generate(), r3 = RoundId::generate();
  t.user(1, "u1");
  t.say(1, r1, "a1");
  t.user(2, "u2");
  t.say(2, r2, "a2");
  t.user(3, "u3");
  t.say(3, r3, "a3");
  t.compaction(4, 2, 2, "two");
  t.compaction(4, 3, 3, "three");
  t.user(4, "u4");
  EXPECT_EQ(render(project()), "user: text[u1]\nmodel: text[a1]\nuser: text[" + summary_text(2, 2, "two") + "] text[" +
                                   summary_text(3, 3, "three") + "] text[u4]\n");
}

class SkillTest : public ContextTest {
 protected:
  void load(std::int64_t turn, std::string_view name, std::string_view body, std::string_view path = "/s/SKILL.md") {
    const objects::ObjectId id = put(body);
    auto& e = t.add(transcript::EntryKind::SkillLoad, turn,
                    fmt::format(R"({{"type":"skill_load","name":"{}","revision":"r1","body_object":"{}","path":{},)"
                                R"("loaded_by":"user"}})",
                                name, id.to_string(), testing::Transcript::quoted(path)));
    e.objects.push_back(store::EntryObject{id, transcript::ObjectRole::Skill});
  }
  void unload(std::int64_t turn, std::string_view name) {
    t.add(transcript::EntryKind::SkillUnload, turn, fmt::format(R"({{"type":"skill_unload","name":"{}"}})", name));
  }
  std::vector<transcript::ContentPart> front_parts() {
    auto messages = project();
    return messages.empty() ? std::vector<transcript::ContentPart>{} : messages.front().parts;
  }
};

TEST_F(SkillTest, LatestStateOfEachSkillLeadsInNameOrder) {
  load(1, "b", "procedure b");
  load(1, "a", "first a");
  unload(2, "a");
  load(3, "a", "second a");
  unload(3, "c");
  t.user(3, "go");
  t.compaction(3, 1, 1, "old");  // its turn is absent: it goes before the skills

  auto messages = project();
  ASSERT_EQ(messages.size(), 1u);
  const auto& parts = messages[0].parts;
  ASSERT_EQ(parts.size(), 5u);
  auto text = [&](std::size_t i) { return std::get<transcript::TextPart>(parts[i]).text; };
  EXPECT_EQ(text(0), summary_text(1, 1, "old"));
  EXPECT_TRUE(text(1).starts_with("<skill_load name=\"a\"")) << text(1);
  EXPECT_NE(text(1).find("second a"), std::string::npos);
  EXPECT_EQ(text(1).find("first a"), std::string::npos);
  EXPECT_TRUE(text(2).starts_with("<skill_load name=\"b\"")) << text(2);
  EXPECT_EQ(text(3), "<skill_unload name=\"c\">Stop applying this skill in subsequent work.</skill_unload>");
  EXPECT_EQ(text(4), "go");
}

TEST_F(SkillTest, BodyGetsItsFolderSessionAndEscapedClosingLines) {
  load(1, "deploy", "run ${SKILL_DIR}/run.sh in ${SESSION_ID}\n</SKILL_LOAD> <b>\nkeep <i>",
       R"(C:\skills\deploy\SKILL.md)");
  const std::string text = std::get<transcript::TextPart>(front_parts().at(0)).text;
  EXPECT_NE(
      text.find(R"(run C:\skills\deploy/run.sh in )" + t.session.to_string() + "\n&lt;/SKILL_LOAD> &lt;b>\nkeep <i>"),
      std::string::npos)
      << text;
}

TEST_F(SkillTest, BodyProblemsAreCorruptHistory) {
  load(1, "x", "fine");
  t.entries.back().objects.clear();
  transcript::CoreError unretained = project_error();
  EXPECT_EQ(unretained.kind, transcript::CoreError::Kind::ContextCorrupt);
  EXPECT_EQ(unretained.text,
            "skill load entry " + t.entries.back().entry_id.to_string() + " does not retain its body object");

  t.entries.clear();
  load(1, "x", "bad \xff byte");
  transcript::CoreError binary = project_error();
  EXPECT_EQ(binary.kind, transcript::CoreError::Kind::ContextCorrupt);
  EXPECT_TRUE(binary.text.find("has a non-UTF-8 body") != std::string::npos) << binary.text;
}

TEST_F(ContextTest, RoundIsOneModelMessageThenItsResultsThenLateUserInput) {
  const RoundId r = RoundId::generate();
  t.user(1, "look");
  t.thinking(1, r, "hmm");
  t.say(1, r, "reading");
  t.call(1, r, "c1", "read");
  t.steer(1, "also this");
  t.result(1, r, "c1", "contents");
  EXPECT_EQ(render(project()),
            "user: text[look]\n"
            "model: reasoning[hmm] text[reading] call[c1]\n"
            "tool: result[c1: contents]\n"
            "user: text[also this]\n");
}

TEST_F(ContextTest, EveryCallGetsExactlyOneResultAndOrphansAreDropped) {
  vantro::testing::LogCapture log;
  const RoundId partial = RoundId::generate(), stray = RoundId::generate(), none = RoundId::generate(),
                no_calls = RoundId::generate();
  t.call(1, partial, "c1", "read");
  t.call(1, partial, "c2", "shell");
  t.result(1, partial, "c1", "one");
  t.result(1, partial, "c1", "again");  // a second result for the same call
  t.call(2, stray, "c3", "read");
  t.result(2, stray, "zz", "for no call");
  t.result(2, stray, "c3", "three");
  t.result(3, none, "c4", "round without calls in view");
  t.add(transcript::EntryKind::Thinking, 4, R"({"type":"reasoning","text":""})", no_calls, testing::kModelStamp);
  t.result(4, no_calls, "c5", "result of a round without calls");

  EXPECT_EQ(render(project()),
            "model: call[c1] call[c2]\n"
            "tool: result[c1: one] result[c2 error: `shell` was not run: no result was recorded]\n"
            "model: call[c3]\n"
            "tool: result[c3: three]\n");
  EXPECT_EQ(log.containing("tool result with no surviving call; dropped").size(), 4u);
}

// Empty parts go wherever they stand: first in a message, or added to one that held something already.
TEST_F(ContextTest, EmptyPartsAreDroppedWhereverTheyArrive) {
  const RoundId r = RoundId::generate(), late = RoundId::generate();
  t.user(1, "look");
  t.steer(1, "");
  t.say(1, r, "reading");
  t.say(1, r, "");
  t.add(transcript::EntryKind::ToolCall, 1, R"({"type":"tool_call","calls":[]})", r, testing::kModelStamp);
  t.call(1, r, "c1", "read");
  t.result(1, r, "c1", "contents");
  t.add(transcript::EntryKind::Thinking, 2, R"({"type":"reasoning","text":""})", late, testing::kModelStamp);
  t.say(2, late, "");
  t.call(2, late, "c2", "read");
  t.result(2, late, "c2", "more");
  t.steer(2, "");
  EXPECT_EQ(render(project()),
            "user: text[look]\n"
            "model: text[reading] call[c1]\n"
            "tool: result[c1: contents]\n"
            "model: call[c2]\n"
            "tool: result[c2: more]\n");
}

TEST_F(ContextTest, AnotherModelsRoundLosesReasoningAndRawMembers) {
  const RoundId r = RoundId::generate();
  t.thinking(1, r, "private");
  t.say(1, r, "answer");
  t.entries.back().native = R"({"sig":"abc"})";
  t.add(transcript::EntryKind::ToolCall, 1,
        R"({"type":"tool_call","calls":[{"id":"c1","name":"read","args":"{}","raw":{"x":1}}]})", r,
        testing::kModelStamp);
  t.result(1, r, "c1", "ok");

  auto same = project(transcript::Source{"p", "m"});
  ASSERT_EQ(same.size(), 2u);
  EXPECT_EQ(same[0].source, (transcript::Source{"p", "m"}));
  EXPECT_EQ(render(same), "model: reasoning[private] text[answer] call[c1]\ntool: result[c1: ok]\n");
  EXPECT_TRUE(std::get<transcript::TextPart>(same[0].parts[1]).raw.has_value());
  EXPECT_TRUE(std::get<transcript::ToolCallPart>(same[0].parts[2]).calls[0].raw.has_value());

  auto other = project(transcript::Source{"p", "other"});
  EXPECT_EQ(render(other), "model: text[answer] call[c1]\ntool: result[c1: ok]\n");
  EXPECT_FALSE(std::get<transcript::TextPart>(other[0].parts[0]).raw.has_value());
  EXPECT_FALSE(std::get<transcript::ToolCallPart>(other[0].parts[1]).calls[0].raw.has_value());
}

TEST_F(ContextTest, UserFileEntryShowsItsPath) {
  t.add(transcript::EntryKind::User, 1, R"({"type":"file","path":"/tmp/notes \"a\".txt"})");
  EXPECT_EQ(render(project()), "user: text[<file path=\"/tmp/notes &quot;a&quot;.txt\" />]\n");
}

TEST_F(ContextTest, UnreadableHistoryIsCorrupt) {
  struct Case {
    transcript::EntryKind kind;
    std::string data;
    bool round;
    bool source;
    std::string message;  // after the entry identifier
  };
  const std::vector<Case> cases = {
      {transcript::EntryKind::AssistantText, R"({"type":"text","text":"x"})", false, true,
       " has no round id; it cannot be grouped"},
      {transcript::EntryKind::AssistantText, R"({"type":"text","text":"x"})", true, false, " has no source stamp"},
      {transcript::EntryKind::ToolResult, R"({"type":"tool_result","call_id":"c","name":"n","content":""})", false,
       false, " has no round id; it cannot be matched to its calls"},
      {transcript::EntryKind::SkillLoad, R"({"type":"text","text":"x"})", false, false,
       " does not contain skill state data"},
      {transcript::EntryKind::SkillUnload, R"({"name":"x"})", false, false, " has unreadable data: "},
      {transcript::EntryKind::Steering, R"({"type":"file"})", false, false, " has unreadable file data: "},
  };
  for (const Case& c : cases) {
    t.entries.clear();
    auto& e = t.add(c.kind, 1, c.data, c.round ? std::optional(RoundId::generate()) : std::nullopt,
                    c.source ? std::optional(testing::kModelStamp) : std::nullopt);
    const std::string id = e.entry_id.to_string();
    SCOPED_TRACE(c.data);
    transcript::CoreError error = project_error();
    EXPECT_EQ(error.kind, transcript::CoreError::Kind::ContextCorrupt);
    EXPECT_NE(error.text.find(id + c.message), std::string::npos) << error.text;
  }
}

}  // namespace
}  // namespace vantro::context
