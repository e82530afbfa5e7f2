// Stored transcript rows, as the transcript layer writes them, to the typed entries a transcript page shows:
// the written bodies byte for byte, the rows that are skipped, and the records read back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transcript/parts.hpp"
#include "transcript/render.hpp"
#include "vantro/codec/codec.hpp"
#include "vantro/store/entry.hpp"
#include "vantro/transcript/content_part.hpp"
#include "vantro/transcript/entry_builders.hpp"
#include "vantro/transcript/interaction.hpp"
#include "vantro/transcript/summary.hpp"
#include "vantro/transcript/task_update_part.hpp"

namespace vantro::engine::transcript_view {
namespace {

namespace tx = vantro::transcript;
using tx::EntryKind;

struct Row {
  std::string name;
  EntryKind kind;
  std::string data;
  std::optional<std::string> display{};
};

const common::SessionId kSession = common::SessionId::generate();
const common::TurnId kTurn = common::TurnId::generate();

std::string json(const codec::JsonDocument& doc) { return codec::to_json(doc); }

Row drafted(std::string name, const tx::EntryDraft& draft) { return {std::move(name), draft.kind, json(draft.data)}; }

Row input(std::string name, tx::InputSource::Kind source, tx::MessagePart part) {
  auto draft = tx::input_part_to_stored_json(kSession, kTurn, 1, {.kind = source}, part);
  if (!draft) {
    ADD_FAILURE() << name << ": " << draft.error().message();
    return {std::move(name), EntryKind::User, "null"};
  }
  return drafted(std::move(name), *draft);
}

Row content(std::string name, EntryKind kind, tx::ContentPart part, std::optional<std::string> display = {}) {
  return {std::move(name), kind, json(part.serialize()), std::move(display)};
}

store::StoredEntry stored(const Row& row) {
  return store::StoredEntry{.entry_id = common::EntryId::generate(),
                            .session_id = kSession,
                            .seq = 1,
                            .turn_seq = 3,
                            .turn_id = kTurn,
                            .round_id = std::nullopt,
                            .round_seq = std::nullopt,
                            .kind = row.kind,
                            .data = row.data,
                            .native = std::nullopt,
                            .source = std::nullopt,
                            .display = row.display,
                            .created_at = {},
                            .objects = {}};
}

std::optional<codec::JsonDocument> parse_data(const store::StoredEntry& e) {
  auto doc = codec::parse_json(e.data);
  if (!doc) return std::nullopt;
  return std::move(*doc);
}

std::optional<api::TranscriptEntry> render(const Row& row) { return render_entry(parse_data, stored(row)); }

tx::ToolResultPart result(bool is_error, std::string content = "first line\nsecond") {
  return tx::ToolResultPart{.call_id = "c1", .name = "read", .content = std::move(content), .is_error = is_error};
}

std::string display(std::string_view status, std::string_view rest = "") {
  return R"({"status":)" + std::string(status) + std::string(rest) + "}";
}

TEST(TranscriptRender, StoredRowsBecomeTypedBodies) {
  using Kind = tx::InputSource::Kind;
  namespace mp = tx::message_part;
  const tx::ToolDisplay card = tx::tool_display::Text{.text = "ok"};
  const std::vector<tx::ToolDisplay> cards{card};
  const std::string permission_display = json(tx::tool_result_display(tx::ToolOutcome::Refused, cards, 12));
  tx::interaction_body::Permission permission{
      .tool = "shell", .args_preview = "ls", .reason = "runs a command", .offered_scopes = {tx::GrantScope::Once}};
  const auto message = tx::LocalizedMessage::make("notice.slow", "Slow");
  tx::TaskUpdatePart task{.task_id = "t1", .state = "done", .summary = "built", .command = "make", .preview = "ok"};
  tx::Summary summary{
      .from_turn = 1, .to_turn = 4, .content = "so far", .reason = tx::CompactionReason::Manual, .summary_tokens = 30};

  struct Case {
    Row row;
    std::string body;
  };
  const std::vector<Case> cases = {
      {input("user text", Kind::User, mp::Text{"hi"}), R"({"type":"user","parts":[{"type":"text","text":"hi"}]})"},
      {input("steering text", Kind::Steering, mp::Text{"also"}),
       R"({"type":"steering","parts":[{"type":"text","text":"also"}]})"},
      {input("skill with args", Kind::User, mp::SkillInvocation{"review", "src/lib"}),
       R"({"type":"user","parts":[{"type":"text","text":"/review src/lib"}]})"},
      {input("skill without args", Kind::User, mp::SkillInvocation{"review"}),
       R"({"type":"user","parts":[{"type":"text","text":"/review"}]})"},
      {input("skill unload", Kind::User, mp::SkillUnload{"lint"}),
       R"({"type":"user","parts":[{"type":"text","text":"/unload lint"}]})"},
      {input("file", Kind::User, mp::File{"/w/src/main.cpp"}),
       R"({"type":"user","parts":[{"type":"file","path":"/w/src/main.cpp","display_name":"main.cpp"}]})"},
      {input("file without a name", Kind::User, mp::File{"/"}),
       R"({"type":"user","parts":[{"type":"file","path":"/"}]})"},
      {{"attachment", EntryKind::User,
        R"({"type":"attachment","object_id":"ab12","name":"a.pdf","mime_type":"application/pdf","bytes":9})"},
       R"({"type":"user","parts":[{"type":"attachment","object_id":"ab12","display_name":"a.pdf",)"
       R"("mime":"application/pdf","bytes":9}]})"},
      {content("image by path", EntryKind::User, tx::ImagePart{"image/png", tx::image_source::Path{"/tmp/x/s.png"}}),
       R"({"type":"user","parts":[{"type":"file","path":"/tmp/x/s.png","display_name":"s.png","mime":"image/png"}]})"},
      {content("reasoning", EntryKind::Thinking,
               tx::ReasoningPart{"hmm", codec::JsonDocument::object({{"sig", "x"}}), true}),
       R"({"type":"reasoning","text":"hmm","truncated":true})"},
      {content("text", EntryKind::AssistantText, tx::TextPart{"done"}), R"({"type":"text","text":"done"})"},
      {content("tool call", EntryKind::ToolCall,
               tx::ToolCallPart{{{"c1", "read", R"({"path": "a"})"}, {"c2", "ls", "{}"}}}),
       R"({"type":"tool_call","calls":[{"call_id":"c1","name":"read","args":"{\"path\": \"a\"}"},)"
       R"({"call_id":"c2","name":"ls","args":"{}"}]})"},
      {content("result without display", EntryKind::ToolResult, result(true)),
       R"({"type":"tool_result","call_id":"c1","name":"read","status":"error","summary":"first line…"})"},
      {content("result with display", EntryKind::ToolResult, result(false), permission_display),
       R"({"type":"tool_result","call_id":"c1","name":"read","status":"denied","summary":"first line…",)"
       R"("display":[{"kind":"text","text":"ok"}],"duration_ms":12})"},
      {content("a bad card is dropped alone", EntryKind::ToolResult, result(false, "one"),
               display(R"({"timeout":null})", R"(,"cards":[7,{"kind":"text","text":"ok"}],"duration_ms":0)")),
       R"({"type":"tool_result","call_id":"c1","name":"read","status":"timeout","summary":"one",)"
       R"("display":[{"kind":"text","text":"ok"}]})"},
      {content("unknown status ignores the display", EntryKind::ToolResult, result(false, "one"),
               display(R"("exploded")", R"(,"cards":[{"kind":"text","text":"ok"}],"duration_ms":3)")),
       R"({"type":"tool_result","call_id":"c1","name":"read","status":"completed","summary":"one"})"},
      {content("negative duration", EntryKind::ToolResult, result(false, "one"),
               display(R"("completed")", R"(,"cards":{},"duration_ms":-5)")),
       R"({"type":"tool_result","call_id":"c1","name":"read","status":"completed","summary":"one"})"},
      {content("fractional duration", EntryKind::ToolResult, result(false, "one"),
               display(R"("completed")", R"(,"duration_ms":1.5)")),
       R"({"type":"tool_result","call_id":"c1","name":"read","status":"completed","summary":"one"})"},
      {content("display not json", EntryKind::ToolResult, result(true, "one"), std::string("{")),
       R"({"type":"tool_result","call_id":"c1","name":"read","status":"error","summary":"one"})"},
      {drafted("interaction request", tx::interaction_request_data(kSession, kTurn, 1, "i1", permission, "c1")),
       R"({"type":"interaction_request","interaction_id":"i1","body":{"type":"permission","tool":"shell",)"
       R"("args_preview":"ls","reason":"runs a command","offered_scopes":["once"]}})"},
      {drafted("interaction response",
               tx::interaction_response_data(kSession, kTurn, 1, "i1", tx::interaction_decision::Deny{"no"})),
       R"({"type":"interaction_response","interaction_id":"i1","decision":{"type":"deny","reason":"no"}})"},
      {drafted("notice", tx::notice_display(kSession, kTurn, 1, true, "slow", message)),
       R"({"type":"notice","level":"warn","code":"slow","message":{"key":"notice.slow","args":{},)"
       R"("fallback":"Slow"}})"},
      // How a turn's notices are written: the payload null, the notice in the display column.
      {{"notice in the display column", EntryKind::Event, "null",
        json(tx::notice_display(kSession, kTurn, 1, true, "turn_error.llm_auth_failed", message).data)},
       R"({"type":"notice","level":"warn","code":"turn_error.llm_auth_failed","message":{"key":"notice.slow",)"
       R"("args":{},"fallback":"Slow"}})"},
      // A turn's stored end shows as its turn_end notice.
      {drafted("stored turn end", tx::turn_end_event(kSession, kTurn, 1, "failed")),
       R"({"type":"notice","level":"warn","code":"turn_end","message":{"key":"notice.turn_end",)"
       R"("args":{"status":"failed"},"fallback":"turn ended: failed"}})"},
      {{"level as an object", EntryKind::Event, R"({"level":{"warn":null},"code":"c","message":["k",{},"f"]})"},
       R"({"type":"notice","level":"warn","code":"c","message":{"key":"k","args":{},"fallback":"f"}})"},
      {{"task update", EntryKind::TaskUpdate, json(task.serialize())},
       R"({"type":"task_update","task_id":"t1","state":"done","summary":"built","preview":"ok","command":"make"})"},
      {{"compaction", EntryKind::Compaction, json(summary.serialize())},
       R"({"type":"compaction","replaces":[1,4],"summary":"so far","reason":"manual","summary_tokens":30})"},
      {{"compaction defaults", EntryKind::Compaction, R"({"from_turn":2,"to_turn":2,"content":42})"},
       R"({"type":"compaction","replaces":[2,2],"summary":"","reason":"threshold"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row.name);
    auto entry = render(c.row);
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(codec::write_json(entry->body), c.body);
    // What the engine writes, the front end's reader takes back unchanged.
    auto back = codec::read_json<api::TranscriptBody>(c.body);
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(*back, entry->body);
  }
}

TEST(TranscriptRender, RowsThatCannotBeShownAreSkipped) {
  const tx::ToolResultPart tool_result = result(false);
  const std::vector<Row> rows = {
      {"skill load", EntryKind::SkillLoad, R"({"type":"skill_load","name":"lint","revision":"r1"})"},
      drafted("tool load", tx::names_display(kSession, kTurn, 1, {"read"})),
      drafted("tool start event", tx::tool_start_event(kSession, kTurn, 1, "c1", "read")),
      {"event without code", EntryKind::Event, R"({"level":"info","message":["k",{},"f"]})"},
      {"event with an unknown level", EntryKind::Event, R"({"level":"error","code":"c","message":["k",{},"f"]})"},
      content("image as data", EntryKind::User, tx::ImagePart{"image/png", tx::image_source::Base64{"AAAA"}}),
      content("thinking holding text", EntryKind::Thinking, tx::TextPart{"t"}),
      content("text holding a tool result", EntryKind::AssistantText, tool_result),
      {"user payload not a part", EntryKind::User, R"({"type":"nonsense"})"},
      {"skill tag but a bad body", EntryKind::User, R"({"type":"skill","args":"x"})"},
      {"file tag without a path", EntryKind::User, R"({"type":"file","text":"hi"})"},
      {"fractional from_turn", EntryKind::Compaction, R"({"from_turn":1.0,"to_turn":2,"content":"s"})"},
      {"missing to_turn", EntryKind::Compaction, R"({"from_turn":1,"content":"s"})"},
      {"turn beyond 32 bits", EntryKind::Compaction, R"({"from_turn":1,"to_turn":4294967296,"content":"s"})"},
      {"negative turn", EntryKind::Compaction, R"({"from_turn":-1,"to_turn":2,"content":"s"})"},
      {"interaction without body", EntryKind::InteractionRequest, R"({"interaction_id":"i1"})"},
      {"response with a numeric id", EntryKind::InteractionResponse,
       R"({"interaction_id":1,"decision":{"type":"cancelled"}})"},
      {"task update without state", EntryKind::TaskUpdate, R"({"task_id":"t"})"},
      {"payload not json", EntryKind::User, "{"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_FALSE(render(row).has_value());
  }
}

TEST(TranscriptRender, EntryCopiesTheRowAndNeverNamesAnAgent) {
  Row row{"text", EntryKind::AssistantText, R"({"type":"text","text":"a"})"};
  auto e = stored(row);
  e.round_id = common::RoundId::generate();
  e.round_seq = 2;
  auto entry = render_entry(parse_data, e);
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(codec::write_json(*entry), R"({"entry_id":")" + e.entry_id.to_string() + R"(","turn_id":")" +
                                           kTurn.to_string() + R"(","turn_seq":3,"round_id":")" +
                                           e.round_id->to_string() + R"(","round_seq":2,"at":")" +
                                           codec::format_rfc3339(codec::Timestamp::from_sys(e.created_at)) +
                                           R"(","body":{"type":"text","text":"a"}})");

  auto round_trip = codec::read_json<api::TranscriptEntry>(codec::write_json(*entry));
  ASSERT_TRUE(round_trip.has_value()) << round_trip.error().message();
  EXPECT_EQ(*round_trip, *entry);

  auto plain = render(row);
  ASSERT_TRUE(plain.has_value());
  EXPECT_FALSE(plain->agent.has_value());
  EXPECT_EQ(codec::write_json(*plain).find("round_"), std::string::npos);

  // A payload the loader cannot give skips the row.
  EXPECT_FALSE(render_entry([](const store::StoredEntry&) { return std::optional<codec::JsonDocument>(); }, e));
}

TEST(TranscriptRender, ReadersOfTheBodiesTakeTheDocumentedForms) {
  auto reasoning = codec::read_json<api::TranscriptBody>(R"(["reasoning","r"])");
  ASSERT_TRUE(reasoning.has_value()) << reasoning.error().message();
  EXPECT_EQ(*reasoning, api::TranscriptBody(api::transcript_body::Reasoning{"r", false}));

  auto bad = codec::read_json<api::TranscriptBody>(R"({"type":"chat"})");
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().message().find("interaction_response"), std::string::npos) << bad.error().message();
  auto short_pair =
      codec::read_json<api::TranscriptBody>(R"({"type":"compaction","replaces":[1],"summary":"s","reason":"manual"})");
  EXPECT_FALSE(short_pair.has_value());
  auto no_calls = codec::read_json<api::TranscriptBody>(R"({"type":"tool_call","calls":null})");
  EXPECT_FALSE(no_calls.has_value());
}

TEST(TranscriptRender, LastComponentFollowsPathRules) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"/a/b.txt", "b.txt"}, {"b.txt", "b.txt"}, {"/a/b/", "b"},          {"/a/b/.", "b"},
      {"/", std::nullopt},   {"", std::nullopt}, {"/a/..", std::nullopt}, {"a/\xff.txt", "\xEF\xBF\xBD.txt"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(last_component(path), name) << path;
}

}  // namespace
}  // namespace vantro::engine::transcript_view
