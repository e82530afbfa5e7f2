#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json_doc.hpp"
#include "vantro/codec/document.hpp"
#include "vantro/codec/parse.hpp"
#include "vantro/codec/writer.hpp"
#include "vantro/transcript/stored_entry.hpp"
#include "vantro/testing/expected.hpp"

using vantro::testing::must;

namespace vantro::transcript {
namespace {

using testing::doc;

struct Row {
  EntryKind kind;
  std::string data;
  std::string result;  // the text of the produced text part, or the error text
  bool ok = true;
};

TEST(DecodeEntry, GeneratesTextsAndRefusals) {
  const std::vector<Row> rows = {
      {EntryKind::User, R"({"type":"skill_invocation","name":"re\"view"})",
       "<skill_invocation name=\"re\\\"view\">\nApply the loaded skill \"re\\\"view\" now with no arguments.\n"
       "</skill_invocation>"},
      {EntryKind::Steering, R"({"type":"skill_invocation","name":"r","args":""})",
       "<skill_invocation name=\"r\" arguments=\"\">\nApply the loaded skill \"r\" now. Interpret `$ARGUMENTS` as "
       "\"\" and `$1` through `$9` as its whitespace-separated arguments.\n</skill_invocation>"},
      {EntryKind::User, R"({"type":"skill_invocation","name":1})",
       "input entry e1 has unreadable skill invocation: invalid type: integer `1`, expected a string", false},
      {EntryKind::User, R"({"type":"skill","name":"x","args":5})",
       "input entry e1 contains an unresolved skill reference", false},
      {EntryKind::User, R"({"type":"file","path":"/tmp/a\"b>c"})", "<file path=\"/tmp/a\\\"b>c\" />"},
      {EntryKind::User, R"({"type":"file"})", "input entry e1 has unreadable file data: missing field `path`", false},
      {EntryKind::User, R"({"type":"text","text":"hello"})", "hello"},
      {EntryKind::User, R"("hello")",
       "entry e1 has unreadable data: invalid type: string \"hello\", expected internally tagged enum ContentPart",
       false},
      {EntryKind::SkillLoad, R"({})", "skill loads require their referenced body object during context projection",
       false},
      {EntryKind::SkillUnload, R"({"type":"skill_unload","name":"a\nb"})",
       "<skill_unload name=\"a\\nb\">Stop applying this skill in subsequent work.</skill_unload>"},
      {EntryKind::SkillUnload, R"({"type":"file","path":"x"})",
       "skill unload entry e1 does not contain skill_unload data", false},
      {EntryKind::SkillUnload, R"({"type":"skill_unload"})",
       "skill unload entry e1 has unreadable data: missing field `name`", false},
      {EntryKind::TaskUpdate,
       R"({"task_id":"t1","state":"running","summary":"","command":"","cwd":"/w","agent":"a","preview":"",)"
       R"("source":"s","job_title":"j","child_session_id":"0190a5b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b"})",
       "[background task update] task t1: running\ncommand: \ncwd: /w\nagent: a"},
      {EntryKind::TaskUpdate, R"({"task_id":"t1","state":"done","summary":"ok","preview":"out\nmore"})",
       "[background task update] task t1: done\nok\n--- output preview ---\nout\nmore"},
      {EntryKind::TaskUpdate, R"({"task_id":"t1"})", "task update entry e1 has unreadable data: missing field `state`",
       false},
      {EntryKind::AssistantText, R"({"type":"text"})", "entry e1 has unreadable data: missing field `text`", false},
  };
  for (const Row& row : rows) {
    auto got = decode_entry(StoredEntryView{"e1", row.kind}, doc(row.data));
    if (row.ok) {
      ASSERT_TRUE(got.has_value()) << row.data << ": " << got.error().message();
      EXPECT_EQ(*got, ContentPart(TextPart{row.result})) << row.data;
    } else {
      ASSERT_FALSE(got.has_value()) << row.data;
      EXPECT_EQ(got.error().message(), row.result) << row.data;
      EXPECT_EQ(got.error().kind,
                row.kind == EntryKind::SkillLoad ? CoreError::Kind::InvalidState : CoreError::Kind::ContextCorrupt);
    }
  }
}

TEST(DecodeEntry, NativeValueReplacesRawOnTextOnly) {
  codec::JsonDocument native = doc(R"({"provider":"form"})");
  auto text = decode_entry(StoredEntryView{"e1", EntryKind::AssistantText, &native},
                           doc(R"({"type":"text","text":"a","raw":{"old":1}})"));
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(std::get<TextPart>(*text).raw, native);

  auto reasoning =
      decode_entry(StoredEntryView{"e1", EntryKind::Thinking, &native}, doc(R"({"type":"reasoning","text":"a"})"));
  ASSERT_TRUE(reasoning.has_value());
  EXPECT_EQ(std::get<ReasoningPart>(*reasoning).raw, native);

  auto call = decode_entry(StoredEntryView{"e1", EntryKind::ToolCall, &native},
                           doc(R"({"type":"tool_call","calls":[{"id":"c","name":"n","args":"{}"}]})"));
  ASSERT_TRUE(call.has_value());
  EXPECT_EQ(*call, ContentPart(ToolCallPart{{ToolCall{"c", "n", "{}"}}}));
}

TEST(SkillLoadText, QuotesAttributesAndAddsUnsupportedNote) {
  const std::string head =
      "<skill_load name=\"a\\\"b\" revision=\"r1\" path=\"/s/x.md\" loaded_by=\"model\">\nLoaded procedure for the "
      "skill \"a\\\"b\". It is more specific than general guidance. Apply it whenever a subsequent invocation names "
      "this skill; stop and say so if it asks for something you cannot do.\n\nBODY";
  EXPECT_EQ(skill_load_text("a\"b", "r1", "BODY", "/s/x.md", SkillLoadedBy::Model, std::nullopt),
            ContentPart(TextPart{head + "\n</skill_load>"}));
  EXPECT_EQ(
      skill_load_text("a\"b", "r1", "BODY", "/s/x.md", SkillLoadedBy::Model,
                      std::vector<std::string>{"hooks", "tools"}),
      ContentPart(TextPart{head + "\n\n[This skill declares hooks, tools, which this build does not apply. Its steps "
                                  "still hold, but nothing was pre-authorised \u2014 expect the usual approvals.]"
                                  "\n</skill_load>"}));
}

TEST(ToolLoadNames, CollectsNamesOrRefuses) {
  std::vector<std::string> names;
  ASSERT_TRUE(read_tool_load_names("e1", doc(R"({"names":["a","b"]})"), names).has_value());
  ASSERT_TRUE(read_tool_load_names("e2", doc(R"({"names":["a"]})"), names).has_value());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "a"}));

  EXPECT_EQ(read_tool_load_names("e3", doc(R"({"names":["a",1]})"), names).error().message(),
            "tool-load entry e3 has a non-string name");
  EXPECT_EQ(read_tool_load_names("e4", doc(R"({"names":"a"})"), names).error().message(),
            "tool-load entry e4 has no `names` array");
  EXPECT_EQ(names.size(), 3u);
}

// Reading a row's text straight into a part gives what parsing it into a document and decoding that
// gives, and reads nothing the long way refuses.
TEST(DecodeEntryText, AgreesWithTheDocumentPath) {
  const std::vector<std::string> texts = {
      R"({"type":"text","text":"a"})",
      R"({"text":"a","type":"text"})",
      R"({"type":"text","text":"a","text":"b"})",
      R"({"type":"text","text":"a","type":"reasoning"})",
      R"({"type":"text","text":"a","extra":[1,{"b":null}]})",
      R"({"type":"text","text":"a"} x)",
      R"({"type":"text","text":"a"}  )",
      R"({"type":"text","text":null})",
      R"({"type":"text","text":"a","truncated":1})",
      R"({"type":"text","text":"\ud83d\ude00 \u00e9"})",
      R"({"type":"text","text":"\ud800"})",
      "{\"type\":\"text\",\"text\":\"\xff\"}",
      R"({"type":"reasoning","text":"t","raw":{"carrier":"c","value":[1.0,-0,1e400,12345678901234567890,0.1]}})",
      R"({"type":"reasoning","text":"t","raw":{"b":1,"a":2,"b":3}})",
      R"({"type":"reasoning","text":"t","raw":null})",
      R"({"type":"tool_call","calls":[{"id":"c1","name":"n","args":"{}","raw":{"thoughtSignature":"s"}}]})",
      R"({"type":"tool_call","calls":{}})",
      R"({"type":"tool_call","calls":[{"id":1,"name":"n","args":"{}"}]})",
      R"({"type":"tool_result","call_id":"c1","name":"n","content":"out","is_error":true})",
      R"({"type":"tool_result","call_id":"c1","name":"n","content":"out","files":[{"name":"f"}]})",
      R"({"type":"tool_result","call_id":"c1","name":"n"})",
      R"({"type":"nothing","text":"a"})",
      R"({"type":7})",
      R"({})",
      R"([])",
      R"("text")",
      R"(null)",
      R"()",
      R"({"type":"text","text":"a",})",
  };
  const auto text_of = [](const ContentPart& part) { return codec::to_json(part.serialize()); };
  for (const EntryKind kind : {EntryKind::AssistantText, EntryKind::ToolResult}) {
    for (const std::string& text : texts) {
      SCOPED_TRACE(text);
      auto straight = decode_entry_text(StoredEntryView{"e1", kind, nullptr}, text);
      auto parsed = codec::parse_json(text);
      std::expected<ContentPart, CoreError> long_way = std::unexpected(CoreError::context_corrupt("unparsed"));
      if (parsed) long_way = decode_entry(StoredEntryView{"e1", kind, nullptr}, *parsed);
      // Declining is safe (the long way is taken then); reading what the long way refuses is not.
      if (straight) {
        ASSERT_TRUE(long_way.has_value()) << long_way.error().message();
        EXPECT_EQ(text_of(*straight), text_of(*long_way));
      }
    }
  }
}

// Tool-call arguments are kept as text, so arguments nested to the readers' last level add no depth to
// the stored row; a raw value read from a provider's reply sits at least four levels down there and still
// fits once wrapped in the call.
TEST(DecodeEntryText, DeepArgumentsAndRawReadBack) {
  const auto nest = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  const std::string args = nest(127);  // brackets need no escaping inside the string
  const std::string row =
      R"({"type":"tool_call","calls":[{"id":"c1","name":"n","args":")" + args + R"(","raw":)" + nest(124) + "}]}";
  auto part = decode_entry_text(StoredEntryView{"e1", EntryKind::AssistantText, nullptr}, row);
  ASSERT_TRUE(part.has_value());
  EXPECT_TRUE(codec::parse_json(row).has_value());
  EXPECT_FALSE(
      codec::parse_json(R"({"type":"tool_call","calls":[{"id":"c1","name":"n","args":"{}","raw":)" + nest(125) + "}]}")
          .has_value());
}

}  // namespace
}  // namespace vantro::transcript
