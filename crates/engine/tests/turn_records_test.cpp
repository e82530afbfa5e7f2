// The JSON forms of the turn and session records: written bytes, what readers accept (object or positional
// array, null as absent) and the texts of what they refuse.
#include <gtest/gtest.h>

#include "vantro/codec/codec.hpp"
#include "vantro/engine/api/session_records.hpp"
#include "vantro/engine/api/turn_records.hpp"
#include "vantro/testing/expected.hpp"
#include "vantro/testing/wire_cases.hpp"

using vantro::testing::must;
using vantro::testing::wire_id;
using vantro::testing::wire_time;

namespace vantro::engine::api::turn_records_test {
namespace {

const std::string kSession = "01890a5d-ac96-774b-bcce-b302099a8057";

// The reader's error text, or "" when the text was read.
template <class T>
std::string refusal_of(std::string_view json) {
  auto read = codec::read_json<T>(json);
  return read ? std::string() : read.error().text();
}

TEST(TurnRecords, WrittenForms) {
  const std::string turn = "01890a5d-ac96-774b-bcce-b302099a8059";
  TurnState running{.turn_id = wire_id<common::TurnId>(turn),
                    .session_id = wire_id<common::SessionId>(kSession),
                    .started_at = wire_time("2026-01-02T03:04:05Z")};
  TurnState cut = running;
  cut.phase = TurnPhase::ended;
  cut.ended_at = wire_time("2026-01-02T03:04:06Z");
  cut.status = agent::TurnStatus{agent::turn_status::Incomplete{agent::IncompleteReason::MaxOutputTokens}};
  const std::string stats =
      R"("stats":{"rounds":0,"tools":{"total":0,"succeeded":0,"failed":0,"denied":0,"timed_out":0,"cancelled":0},)"
      R"("usage":{"input":0,"output":0},"duration_ms":0,"interaction_wait_ms":0,"interactions":0,"compactions":0})";
  struct Case {
    std::string written;
    std::string expected;
  };
  const Case cases[] = {
      {codec::write_json(SubmitAck{submit_ack::Accepted{.submission_id = "x"}}),
       R"({"status":"accepted","submission_id":"x"})"},
      {codec::write_json(SubmitAck{submit_ack::Accepted{.submission_id = "x", .started_turn_id = "t"}}),
       R"({"status":"accepted","submission_id":"x","started_turn_id":"t"})"},
      {codec::write_json(SubmitAck{submit_ack::Rejected{"空消息"}}), R"({"status":"rejected","reason":"空消息"})"},
      {codec::write_json(SubmitAck{submit_ack::UnsupportedInput{{"vision"}, {}}}),
       R"({"status":"unsupported_input","missing_capabilities":["vision"],"suggested_models":[]})"},
      {codec::write_json(running), R"({"turn_id":")" + turn + R"(","session_id":")" + kSession +
                                       R"(","phase":"running","started_at":"2026-01-02T03:04:05Z",)" + stats + "}"},
      {codec::write_json(cut), R"({"turn_id":")" + turn + R"(","session_id":")" + kSession +
                                   R"(","phase":"ended","started_at":"2026-01-02T03:04:05Z",)"
                                   R"("ended_at":"2026-01-02T03:04:06Z","status":{"incomplete":"max_output_tokens"},)" +
                                   stats + "}"},
      {codec::write_json(Command{command::Fork{.session_id = "s", .keep_through_turn = 2}}),
       R"({"command":"fork","session_id":"s","keep_through_turn":2})"},
      {codec::write_json(Submission{.submission_id = "a", .session_id = "s", .client_request_id = "c"}),
       R"({"submission_id":"a","session_id":"s","client_request_id":"c","parts":[],"delivery":"queue"})"},
      {codec::write_json(ThinkingIntent{.mode = ThinkingMode::model_default, .budget_tokens = 0}),
       R"({"mode":"default","budget_tokens":0})"},
      {codec::write_json(PendingSubmission{
           .submission_id = "p", .delivery = Delivery::steer, .queued_at = wire_time("2026-01-02T03:04:05Z")}),
       R"({"submission_id":"p","parts":[],"origin":"user","delivery":"steer","queued_at":"2026-01-02T03:04:05Z"})"},
      {codec::write_json(ModelSelection{.model_ref = "p:m", .source = ModelSelectionSource::default_model}),
       R"({"model_ref":"p:m","source":"default","models_configured":false,"has_usable_credential":false})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.written, c.expected);
}

TEST(TurnRecords, SubmissionReadsOptionalFieldsAsAbsentAndNamesAMissingOne) {
  const auto full = must(codec::read_json<Submission>(
      R"({"submission_id":"a","session_id":")" + kSession +
      R"(","client_request_id":"c","parts":[{"type":"text","text":"hi"}],"delivery":"steer","model_ref":null})"));
  EXPECT_EQ(full.delivery, Delivery::steer);
  EXPECT_FALSE(full.model_ref);
  EXPECT_FALSE(full.thinking);
  ASSERT_EQ(full.parts.size(), 1u);

  const std::pair<const char*, const char*> fields[] = {
      {"submission_id", R"("submission_id":"a")"},
      {"session_id", R"("session_id":"s")"},
      {"client_request_id", R"("client_request_id":"c")"},
      {"parts", R"("parts":[])"},
      {"delivery", R"("delivery":"queue")"},
  };
  for (const auto& [missing, _] : fields) {
    std::string json = "{";
    for (const auto& [name, member] : fields) {
      if (name == missing) continue;
      json += (json.size() > 1 ? "," : "") + std::string(member);
    }
    json += "}";
    SCOPED_TRACE(json);
    EXPECT_NE(refusal_of<Submission>(json).find(std::string("missing field `") + missing + "`"), std::string::npos);
  }
}

TEST(TurnRecords, ReadersTakeArraysAndRefuseWhatIsNotTheForm) {
  const auto thinking = must(codec::read_json<ThinkingIntent>(R"({"mode":"off"})"));
  EXPECT_EQ(thinking, ThinkingIntent{.mode = ThinkingMode::off});
  EXPECT_EQ(must(codec::read_json<ThinkingIntent>(R"(["on","high",null])")),
            (ThinkingIntent{.mode = ThinkingMode::on, .effort = config::Effort::High}));
  const Command rewind{command::Rewind{.session_id = "s", .keep_through_turn = 3}};
  EXPECT_EQ(must(codec::read_json<Command>(R"({"command":"rewind","session_id":"s","keep_through_turn":3})")), rewind);
  const auto answer = must(
      codec::read_json<Command>(R"({"command":"answer_interaction","interaction_id":"i","decision":{"type":"deny"}})"));
  const Command deny{
      command::AnswerInteraction{"i", transcript::InteractionDecision{transcript::interaction_decision::Deny{}}}};
  EXPECT_EQ(answer, deny);

  struct Refused {
    std::string text;
    std::string says;
  };
  const Refused refused[] = {
      {refusal_of<ThinkingIntent>(R"({"effort":"low"})"), "missing field `mode`"},
      {refusal_of<Command>(R"({"command":"pause","turn_id":"t"})"), "unknown variant `pause`"},
      {refusal_of<Command>(R"({"command":"cancel_turn","turn_id":"t","turn_id":"u"})"), "duplicate field `turn_id`"},
      {refusal_of<Submission>(R"(["a","s","c",[]])"), "invalid length 4"},
      {refusal_of<Submission>(R"(["a","s","c",[],"interrupt"])"), "unknown variant `interrupt`"},
      {refusal_of<Command>(R"({"command":"rewind","session_id":"s","keep_through_turn":4294967296})"), "u32"},
  };
  for (const auto& r : refused) EXPECT_NE(r.text.find(r.says), std::string::npos) << r.text;
}

TEST(TurnRecords, RoundTripsKeepEveryField) {
  TurnState waiting{.turn_id = wire_id<common::TurnId>("01890a5d-ac96-774b-bcce-b302099a8059"),
                    .session_id = wire_id<common::SessionId>(kSession),
                    .phase = TurnPhase::awaiting_input,
                    .started_at = wire_time("2026-01-02T03:04:05.5Z")};
  waiting.stats.rounds = 3;
  transcript::interaction_body::Permission permission;
  permission.tool = "shell";
  waiting.pending_interaction =
      PendingInteraction{"i", transcript::InteractionBody{permission}, wire_time("2026-01-02T03:04:06Z")};
  EXPECT_EQ(must(codec::read_json<TurnState>(codec::write_json(waiting))), waiting);

  PendingSubmission task{.submission_id = "p", .model_ref = "p:m", .queued_at = wire_time("2026-01-02T03:04:05Z")};
  task.parts.push_back(transcript_part::Text{"hi"});
  task.parts.push_back(transcript_part::Attachment{.object_id = "o", .display_name = "a.png", .mime = "image/png"});
  EXPECT_EQ(origin_of({transcript::MessagePart{transcript::message_part::Text{"hi"}}}), SubmissionOrigin::user);
  EXPECT_EQ(must(codec::read_json<PendingSubmission>(codec::write_json(task))), task);

  SessionSummary summary{.session_id = must(common::SessionId::from_str(kSession)),
                         .agent_paths = {"main"},
                         .title = "Fix the parser",
                         .title_source = TitleSource::draft,
                         .created_at = wire_time("2026-01-02T03:04:05Z"),
                         .updated_at = wire_time("2026-01-02T03:04:05Z"),
                         .turn_count = 2};
  const auto written = codec::write_json(summary);
  EXPECT_NE(written.find(R"("title_source":"draft")"), std::string::npos);
  EXPECT_EQ(written.find("live_turn_id"), std::string::npos);
  EXPECT_EQ(must(codec::read_json<SessionSummary>(written)), summary);
}

}  // namespace
}  // namespace vantro::engine::api::turn_records_test
