// The envelope of the event streams as read from an event's data text: both forms of each variant, the
// tag's rules, and the texts of every refusal.
#include <gtest/gtest.h>

#include "streams.hpp"
#include "vantro/codec/codec.hpp"
#include "vantro/daemon_wire/stream_envelope.hpp"

namespace vantro::desktop::remote {
namespace {

using namespace daemon_wire;

constexpr const char* kNotice = R"({"session_id":"s","turn_id":null,"change":"mailbox_changed"})";

std::string with_notice(std::string_view before, std::string_view after) {
  return std::string(before) + kNotice + std::string(after);
}

TEST(StreamEnvelopeTest, EachVariantReadsFromItsObjectAndArrayForms) {
  auto lost = codec::read_json<NoticeEnvelope>(R"({"kind":"subscription_lost","skipped":3})");
  ASSERT_TRUE(lost) << lost.error().message();
  EXPECT_EQ(std::get<SubscriptionLost>(*lost).skipped, 3u);

  const struct {
    const char* text;
    std::optional<std::uint64_t> oldest, latest;
  } recoveries[] = {
      {R"({"kind":"recovery_required","reason":"r"})", std::nullopt, std::nullopt},
      {R"({"kind":"recovery_required","reason":"r","oldest_available":null,"latest_available":5})", std::nullopt, 5},
      {R"({"latest_available":9,"reason":"r","kind":"recovery_required","oldest_available":2})", 2, 9},
      {R"(["recovery_required","r",null,null])", std::nullopt, std::nullopt},
      {R"(["recovery_required","r",1,2])", 1, 2},
  };
  for (const auto& c : recoveries) {
    SCOPED_TRACE(c.text);
    auto read = codec::read_json<NoticeEnvelope>(c.text);
    ASSERT_TRUE(read) << read.error().message();
    const auto& recovery = std::get<RecoveryRequired>(*read);
    EXPECT_EQ(recovery.reason, "r");
    EXPECT_EQ(recovery.oldest_available, c.oldest);
    EXPECT_EQ(recovery.latest_available, c.latest);
  }

  for (const std::string& text :
       {with_notice(R"({"kind":"event","event":)", "}"),
        with_notice(R"({"event":)", R"(,"kind":"event","extra":[1,{"kind":2}]})"), with_notice(R"(["event",)", "]"),
        with_notice(R"( {"kind":"event","event":)", "}\r\n")}) {
    SCOPED_TRACE(text);
    auto read = codec::read_json<NoticeEnvelope>(text);
    ASSERT_TRUE(read) << read.error().message();
    const auto& notice = std::get<NoticeEnvelope::Event>(*read).event;
    EXPECT_EQ(notice.session_id, "s");
    EXPECT_FALSE(notice.turn_id);
    EXPECT_EQ(notice.change, engine::StateNoticeKind::mailbox_changed);
  }
  // The notice's own forms: the change as a unit variant's object, the turn absent.
  for (const char* text :
       {R"({"kind":"event","event":{"session_id":"s","change":{"mailbox_changed":null}}})",
        R"({"event":{"change":{"mailbox_changed":{}},"turn_id":null,"session_id":"s"},"kind":"event"})",
        R"(["event",["s",null,"mailbox_changed"]])"}) {
    SCOPED_TRACE(text);
    auto read = codec::read_json<NoticeEnvelope>(text);
    ASSERT_TRUE(read) << read.error().message();
    const auto& notice = std::get<NoticeEnvelope::Event>(*read).event;
    EXPECT_EQ(notice.change, engine::StateNoticeKind::mailbox_changed);
    EXPECT_FALSE(notice.turn_id);
  }
  auto array_lost = codec::read_json<NoticeEnvelope>(R"(["subscription_lost",0])");
  ASSERT_TRUE(array_lost) << array_lost.error().message();
  EXPECT_EQ(std::get<SubscriptionLost>(*array_lost).skipped, 0u);
}

// Refusals of the tag, and of the JSON around it, say where the reader stopped; those of a variant's fields
// are the field's own text.
TEST(StreamEnvelopeTest, RefusalsGiveTheirTexts) {
  const struct {
    const char* text;
    const char* error;
    bool positioned;
  } cases[] = {
      {R"({"kind":"subscription_lost","skipped":-1})", "invalid value: integer `-1`, expected u64", false},
      {R"({"kind":"subscription_lost","skipped":3.5})", "invalid type: floating point `3.5`, expected u64", false},
      {R"({"kind":"subscription_lost","skipped":null})", "invalid type: null, expected u64", false},
      {R"({"kind":"subscription_lost","skipped":"3"})", R"(invalid type: string "3", expected u64)", false},
      {R"({"kind":"subscription_lost"})", "missing field `skipped`", false},
      {R"({"kind":"subscription_lost","Skipped":3})", "missing field `skipped`", false},
      {R"({"kind":"subscription_lost","skipped":3,"skipped":3})", "duplicate field `skipped`", false},
      {R"(["subscription_lost"])",
       "invalid length 0, expected struct variant StreamEnvelope::SubscriptionLost with 1 element", false},
      {R"(["subscription_lost",3,4])", "invalid length 2, expected 1 element in sequence", false},
      {R"(["recovery_required","r"])",
       "invalid length 1, expected struct variant StreamEnvelope::RecoveryRequired with 3 elements", false},
      {R"(["recovery_required","r",null])",
       "invalid length 2, expected struct variant StreamEnvelope::RecoveryRequired with 3 elements", false},
      {R"(["recovery_required","r",null,null,null])", "invalid length 4, expected 3 elements in sequence", false},
      {R"({"kind":"recovery_required"})", "missing field `reason`", false},
      {R"({"kind":"recovery_required","reason":5})", "invalid type: integer `5`, expected a string", false},
      {R"({"kind":"recovery_required","reason":"r","oldest_available":"x"})",
       R"(invalid type: string "x", expected u64)", false},
      {R"({"kind":"recovery_required","reason":"r","latest_available":-2})",
       "invalid value: integer `-2`, expected u64", false},
      {R"({"kind":"event"})", "missing field `event`", false},
      {R"({"kind":"event","event":null})", "invalid type: null, expected struct StateNotice", false},
      {R"({"kind":"event","event":{"session_id":"s","change":"mailbox_emptied"}})",
       "unknown variant `mailbox_emptied`, expected one of `turn_state_changed`, `interaction_pending`, "
       "`interaction_resolved`, `session_meta_changed`, `mailbox_changed`",
       false},
      {R"({"kind":"event","event":{"session_id":"s","turn_id":5,"change":"mailbox_changed"}})",
       "invalid type: integer `5`, expected a string", false},
      {R"(["event"])", "invalid length 0, expected struct variant StreamEnvelope::Event with 1 element", false},
      {R"({"kind":"snapshot"})",
       "unknown variant `snapshot`, expected one of `event`, `subscription_lost`, `recovery_required`", true},
      {R"({"kind":"Event","event":{}})",
       "unknown variant `Event`, expected one of `event`, `subscription_lost`, `recovery_required`", true},
      {R"({"kind":1,"skipped":3})", "invalid type: integer `1`, expected variant identifier", true},
      {R"([1,3])", "invalid type: integer `1`, expected variant identifier", true},
      {R"({"kind":null})", "invalid type: null, expected variant identifier", true},
      {R"({"skipped":3})", "missing field `kind`", true},
      {R"({})", "missing field `kind`", true},
      {R"([])", "missing field `kind`", true},
      {R"({"kind":"subscription_lost","skipped":3,"kind":"subscription_lost"})", "duplicate field `kind`", true},
      {R"(null)", "invalid type: null, expected internally tagged enum StreamEnvelope", true},
      {R"("event")", R"(invalid type: string "event", expected internally tagged enum StreamEnvelope)", true},
      {R"({"kind":"subscription_lost","skipped":3}{"kind":"subscription_lost","skipped":3})", "trailing characters",
       true},
      {R"({"kind":"subscription_lost","skipped":3)", "EOF while parsing an object", true},
      {R"({"kind":"subscription_lost","skipped":18446744073709551616})",
       "invalid type: floating point `18446744073709552000.0`, expected u64", false},
      {R"({"kind":"recovery_required","reason":"\ud800"})", "unexpected end of hex escape", true},
  };
  // Nesting beyond the reader's budget before the tag is refused, not buffered without end.
  const std::string deep = R"({"x":)" + std::string(200, '[') + std::string(200, ']') + R"(,"kind":"event"})";
  auto too_deep = codec::read_json<NoticeEnvelope>(deep);
  ASSERT_FALSE(too_deep);
  EXPECT_TRUE(too_deep.error().text().starts_with("recursion limit exceeded")) << too_deep.error().message();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = codec::read_json<NoticeEnvelope>(c.text);
    if (*c.error == '\0') {
      EXPECT_TRUE(read) << read.error().message();
      continue;
    }
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().text(), c.error);
    EXPECT_EQ(read.error().has_position(), c.positioned) << read.error().message();
  }
}

// Both streams read the two variants that carry no record alike, and the daemon's texts read back.
TEST(StreamEnvelopeTest, TheWrittenEnvelopesReadBack) {
  auto lost = codec::read_json<NoticeEnvelope>(subscription_lost_envelope(7));
  ASSERT_TRUE(lost) << lost.error().message();
  EXPECT_EQ(std::get<SubscriptionLost>(*lost).skipped, 7u);
  auto recovery = codec::read_json<NoticeEnvelope>(recovery_required_envelope("gone \"now\"", std::nullopt, 4));
  ASSERT_TRUE(recovery) << recovery.error().message();
  EXPECT_EQ(std::get<RecoveryRequired>(*recovery).reason, "gone \"now\"");
  EXPECT_EQ(std::get<RecoveryRequired>(*recovery).latest_available, 4u);
  auto event = codec::read_json<NoticeEnvelope>(event_envelope(kNotice));
  ASSERT_TRUE(event) << event.error().message();
  EXPECT_EQ(codec::write_json(*event), event_envelope(kNotice));
}

// Each state of a board record, as the daemon writes it, the remote client reads it and the page is sent it.
TEST(StreamEnvelopeTest, EveryStateOfABoardRecordReadsBackAsWritten) {
  namespace s = checkpoint::snapshot_status;
  const struct {
    checkpoint::WorkspaceSnapshotStatus status;
    const char* text;
  } cases[] = {
      {s::Started{}, R"({"state":"started"})"},
      {s::Progress{200, 4096}, R"({"state":"progress","files":200,"bytes":4096})"},
      {s::Ready{true, 4294967295u, 3, 18446744073709551615u, 7},
       R"({"state":"ready","unchanged":true,"skipped":4294967295,"files":3,"bytes":18446744073709551615,"ms":7})"},
      {s::Cancelled{}, R"({"state":"cancelled"})"},
      {s::Failed{"打不开 \"x\""}, R"({"state":"failed","message":"打不开 \"x\""})"},
      {s::Disabled{}, R"({"state":"disabled"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string record = codec::write_json(engine::CheckpointStatus{"k", "w /a b", c.status});
    EXPECT_EQ(record, std::string(R"({"key":"k","label":"w /a b","status":)") + c.text + "}");
    auto read = codec::read_json<BoardEnvelope>(event_envelope(record));
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(codec::write_json(std::get<BoardEnvelope::Event>(*read).event), record);
  }
  auto unknown = codec::read_json<BoardEnvelope>(R"({"kind":"event","event":{"key":"k","label":"l","status":{}}})");
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().text().find("missing field `state`"), std::string::npos) << unknown.error().text();
}

}  // namespace
}  // namespace vantro::desktop::remote

namespace vantro::desktop::remote {
namespace {

// A daemon of the previous release named each finished tool call's identifier "id": its events still read.
TEST(StreamEnvelopeTest, AnEarlierDaemonsToolCallBlockReads) {
  auto read = codec::read_json<SessionEnvelope>(
      R"({"kind":"event","event":{"seq":7,"session_id":"s","turn_id":"t","agent":{"name":"main"},)"
      R"("payload":{"type":"block_end","block_id":"r:1","block":{"type":"tool_call",)"
      R"("calls":[{"id":"c1","name":"read","args":"{\"path\":\"a\"}","raw":{"path":"a"}}]}}}})");
  ASSERT_TRUE(read) << read.error().message();
  const auto& end = std::get<agent::payload::BlockEnd>(std::get<SessionEnvelope::Event>(*read).event.payload);
  const auto& calls = std::get<agent::block_final::ToolCall>(end.block).calls;
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], (agent::block_final::UiToolCall{"c1", "read", R"({"path":"a"})"}));
  // Sent on, it carries the name of this release.
  EXPECT_NE(codec::write_json(end).find(R"({"call_id":"c1","name":"read")"), std::string::npos);
}

}  // namespace
}  // namespace vantro::desktop::remote
