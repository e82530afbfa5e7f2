// The turn, round, block, tool, usage, notice and error events, the transcript bodies, the unit names and the
// tagged unions as a remote daemon's stream and replies carry them: the tag anywhere or given by its index,
// object and array forms, defaults, null, widths, and the text of every refusal.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "api_record_forms.hpp"
#include "vantro/agent/stream_event.hpp"
#include "vantro/codec/codec.hpp"
#include "vantro/engine/api/transcript_records.hpp"
#include "vantro/engine/api/turn_records.hpp"
#include "vantro/transcript/interaction.hpp"

namespace vantro::engine::turn_event_cases_test {
namespace {

using record_forms::expect_forms;
using record_forms::From;

const std::string kModel = R"({"provider_id":"p","model_id":"m","display_name":"M"})";
const std::string kTools = R"({"total":0,"succeeded":0,"failed":0,"denied":0,"timed_out":0,"cancelled":0})";
const std::string kTurnStats = R"({"rounds":1,"tools":)" + kTools +
                               R"(,"usage":{"input":1,"output":2},"duration_ms":0,"interaction_wait_ms":0,)"
                               R"("interactions":0,"compactions":0})";
const std::string kRoundStats = R"({"tools":)" + kTools + R"(,"usage":{"input":1,"output":2},"duration_ms":0})";

TEST(TurnEventCases, TurnAndRoundPayloads) {
  const std::string start = R"({"type":"turn_start","model":)" + kModel + "}";
  const std::string end = R"({"type":"turn_end","status":"completed","stats":)" + kTurnStats + "}";
  const std::string round = R"({"type":"round_start","round_id":"r","round_seq":4294967295,"model":)" + kModel + "}";
  expect_forms<agent::StreamPayload>(
      {
          {start, start},
          {"[\"turn_start\"," + kModel + "]", start},
          {R"({"type":"turn_start","resumed":true,"model":)" + kModel + "}",
           R"({"type":"turn_start","model":)" + kModel + R"(,"resumed":true})"},
          {R"({"type":"turn_start","resumed":null,"model":)" + kModel + "}", "invalid type: null, expected a boolean"},
          {R"({"type":"turn_end","status":"completed","reason":null,"stats":)" + kTurnStats + "}", end},
          {R"({"type":"turn_end","status":"completed","reason":"","stats":)" + kTurnStats + "}",
           R"({"type":"turn_end","status":"completed","reason":"","stats":)" + kTurnStats + "}"},
          {R"({"type":"turn_end","status":{"incomplete":"max_output_tokens"},"stats":)" + kTurnStats + "}",
           R"({"type":"turn_end","status":{"incomplete":"max_output_tokens"},"stats":)" + kTurnStats + "}"},
          {R"({"type":"turn_end","status":"incomplete","stats":)" + kTurnStats + "}",
           "invalid type: unit variant, expected newtype variant"},
          {R"(["turn_end","completed"])",
           "invalid length 2, expected struct variant StreamPayload::TurnEnd with 3 elements"},
          {round, round},
          {R"({"model":)" + kModel + R"(,"extra":[1,{}],"round_seq":4294967295,"round_id":"r","type":"round_start"})",
           round},
          {R"({"type":"round_start","round_id":"r","round_seq":4294967296,"model":)" + kModel + "}",
           "invalid value: integer `4294967296`, expected u32"},
          {R"({"type":"round_start","round_id":"r","round_seq":-1,"model":)" + kModel + "}",
           "invalid value: integer `-1`, expected u32"},
          {R"({"type":"round_start","round_id":"r","round_seq":3.0,"model":)" + kModel + "}",
           "invalid type: floating point `3.0`, expected u32"},
          {R"({"type":"round_start","round_id":"r","round_id":"r","round_seq":1,"model":)" + kModel + "}",
           "duplicate field `round_id`"},
          {R"({"type":"round_end","round_id":"r"})", "missing field `outcome`"},
          {R"({"type":"round_end","round_id":"r","outcome":{"tool_calls":null},"stats":)" + kRoundStats + "}",
           R"({"type":"round_end","round_id":"r","outcome":"tool_calls","stats":)" + kRoundStats + "}"},
          {R"({"type":3,"round_id":"r","outcome":"paused","stats":)" + kRoundStats + "}",
           R"({"type":"round_end","round_id":"r","outcome":"paused","stats":)" + kRoundStats + "}"},
      },
      From::buffered);
}

TEST(TurnEventCases, BlockAndToolPayloads) {
  const std::string_view block = R"({"type":"block_start","block_id":"r:0","index":0,"kind":"text"})";
  const std::string_view calls =
      R"({"type":"block_end","block_id":"b","block":{"type":"tool_call","calls":[{"call_id":"c1","name":"read","args":"{}"}]}})";
  expect_forms<agent::StreamPayload>(
      {
          {R"(["block_start","r:0",0,"text"])", block},
          {R"({"type":"block_start","block_id":"anything","index":0,"kind":{"text":{}}})",
           R"({"type":"block_start","block_id":"anything","index":0,"kind":"text"})"},
          {R"({"type":"block_start","block_id":"b","index":0,"kind":2})",
           "invalid type: integer `2`, expected string or map"},
          {R"({"type":"block_start","block_id":"b","index":0,"kind":"2"})",
           "unknown variant `2`, expected one of `reasoning`, `text`, `tool_call`"},
          {R"({"type":"block_end","block_id":"b","block":{"text":"x"}})", "missing field `type`"},
          {calls, calls},
          // An earlier daemon wrote each call's identifier as "id", with the arguments' parsed form beside them.
          {R"({"type":"block_end","block_id":"b","block":{"type":"tool_call","calls":[{"id":"c1","name":"read","args":"{}","raw":{}}]}})",
           calls},
          {R"({"type":"block_end","block_id":"b","block":{"type":"tool_call","calls":[{"id":"c1","call_id":"c1","name":"read","args":"{}"}]}})",
           "duplicate field `call_id`"},
          {R"({"type":"tool_detected","block_id":"b","call_index":0,"name":"read"})",
           R"({"type":"tool_detected","block_id":"b","call_index":0,"name":"read"})"},
          {R"({"type":"tool_detected","block_id":"b","call_index":-1,"name":"read"})",
           "invalid value: integer `-1`, expected u32"},
          {R"({"type":"tool_detected"})", "missing field `block_id`"},
          {R"({"type":"tool_exec_start","call_id":"c","call_id":"c","name":"read"})", "duplicate field `call_id`"},
          {R"({"type":"tool_exec_start","name":"read"})", "missing field `call_id`"},
      },
      From::buffered);
}

TEST(TurnEventCases, UsageNoticeErrorAndInteractionPayloads) {
  const std::string usage_head = R"({"type":"usage","round_id":"r","round":[1,2],"turn":[1,2],"session":[1,2],)";
  const std::string usage =
      R"({"type":"usage","round_id":"r","round":{"input":1,"output":2},"turn":{"input":1,"output":2},)"
      R"("session":{"input":1,"output":2},"context":{"used":null,"window":9}})";
  const std::string_view notice =
      R"({"type":"notice","level":"warn","code":"c","message":{"key":"k","args":{},"fallback":"f"}})";
  expect_forms<agent::StreamPayload>(
      {
          {usage_head + R"("context":{"window":9}})", usage},
          {usage_head + R"("context":{"window":9},"cost":null})", usage},
          {R"(["usage","r",[1,2],[1,2],[1,2],[null,9]])", usage},
          {R"(["usage","r",[1,2],[1,2],[1,2]])",
           "invalid length 4, expected struct variant StreamPayload::Usage with 6 elements"},
          {usage_head + R"("context":{"used":3}})", "missing field `window`"},
          {R"({"type":"usage","round_id":"r"})", "missing field `round`"},
          {notice, notice},
          {R"({"type":"notice","level":"error","code":"c","message":{"key":"k","args":{},"fallback":"f"}})",
           "unknown variant `error`, expected `info` or `warn`"},
          {R"({"type":"notice"})", "missing field `level`"},
          {R"({"type":"error"})", "missing field `error`"},
          {R"(["error"])", "invalid length 0, expected struct variant StreamPayload::Error with 1 element"},
          {R"({"type":"interaction_required","interaction_id":"i","x":1,"body":{"type":"question"}})",
           "unknown variant `question`, expected one of `permission`, `env_passthrough`, `form`"},
          {R"({"type":"interaction_required"})", "missing field `interaction_id`"},
      },
      From::buffered);
}

TEST(TurnEventCases, TranscriptBodiesAndSteeringContent) {
  const std::string_view text = R"({"type":"text","text":"hi"})";
  const std::string_view compaction = R"({"type":"compaction","replaces":[3,7],"summary":"s","reason":"manual"})";
  const std::string_view notice =
      R"({"type":"notice","level":"info","code":"c","message":{"key":"k","args":{},"fallback":"f"}})";
  expect_forms<api::TranscriptBody>({
      {text, text},
      {R"(["text","hi"])", text},
      {R"({"type":"text","text":"hi","truncated":null})", "invalid type: null, expected a boolean"},
      {compaction, compaction},
      {R"({"type":"compaction","replaces":[3,7],"summary":"s","reason":"manual","summary_tokens":null})", compaction},
      {R"(["compaction",[3,7],"s","manual"])", compaction},
      {R"({"type":"compaction","replaces":[3],"summary":"s","reason":"manual"})",
       "invalid length 1, expected a tuple of size 2"},
      {R"({"type":"compaction","replaces":[3,7,9],"summary":"s","reason":"manual"})",
       "invalid length 3, expected 2 elements in sequence"},
      {R"({"type":"compaction","replaces":[-1,7],"summary":"s","reason":"manual"})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"type":"compaction","replaces":[3,7],"summary":"s"})", "missing field `reason`"},
      {R"({"type":"compaction","replaces":[3,7],"summary":"s","reason":"auto"})",
       "unknown variant `auto`, expected one of `threshold`, `context_overflow`, `manual`"},
      {notice, notice},
      {R"({"type":"notice","level":"info","message":{"key":"k","args":{},"fallback":"f"}})", "missing field `code`"},
      {R"(["notice","info","c"])", "invalid length 2, expected struct variant TranscriptBody::Notice with 3 elements"},
      {R"({"type":"user","parts":[]})", R"({"type":"user","parts":[]})"},
      {R"({"type":"user","parts":[{"type":"image"}]})",
       "unknown variant `image`, expected one of `text`, `file`, `attachment`"},
      {R"({"type":"tool_call","calls":null})", "invalid type: null, expected a sequence"},
      {R"({"type":"tool_call","calls":[]})", R"({"type":"tool_call","calls":[]})"},
      {R"({"type":"tool_call","calls":[],"calls":[]})", "duplicate field `calls`"},
      {R"({"type":"text","text":"hi","extra":[1]})", text},
      {R"({"type":"interaction_request","interaction_id":"i"})", "missing field `body`"},
      {R"({"type":"summary"})",
       "unknown variant `summary`, expected one of `user`, `reasoning`, `text`, `tool_call`, `tool_result`, "
       "`interaction_request`, `interaction_response`, `notice`, `task_update`, `compaction`, `steering`"},
      {R"({"type":2,"text":"hi"})", "invalid type: integer `2`, expected variant identifier"},
  });
  expect_forms<std::optional<agent::SteeringContent>>(
      {
          {R"({"kind":"user"})", "missing field `text`"},
          {R"({"kind":"user","text":"go"})", R"({"kind":"user","text":"go"})"},
          {R"(["user"])", "invalid length 0, expected struct variant SteeringContent::User with 1 element"},
      },
      From::buffered);
}

TEST(TurnEventCases, TagsAnywhereTwiceOrByIndex) {
  const std::string_view text = R"({"type":"text","text":"t"})";
  expect_forms<agent::BlockFinal>(
      {
          {R"({"text":"t","type":"text"})", text},
          {R"({"truncated":false,"type":"text","text":"t"})", text},
          {R"({"type":"text","type":"text","text":"t"})", "duplicate field `type`"},
          {R"({"text":"t"})", "missing field `type`"},
          {"[]", "missing field `type`"},
          {R"({"type":1,"text":"t"})", text},
          {R"({"type":3})", "invalid value: integer `3`, expected variant index 0 <= i < 3"},
          {R"({"type":null})", "invalid type: null, expected variant identifier"},
          {R"({"type":"Text"})", "unknown variant `Text`, expected one of `reasoning`, `text`, `tool_call`"},
          {"5", "invalid type: integer `5`, expected internally tagged enum BlockFinal"},
      },
      From::buffered);
  expect_forms<api::SubmitAck>({
      {R"(["rejected","busy"])", R"({"status":"rejected","reason":"busy"})"},
      {R"(["rejected"])", "invalid length 0, expected struct variant SubmitAck::Rejected with 1 element"},
      {R"(["rejected","busy","x"])", "invalid length 2, expected 1 element in sequence"},
      {R"({"status":"rejected","reason":"a","reason":"b"})", "duplicate field `reason`"},
      {R"({"status":1,"reason":"a"})", "invalid type: integer `1`, expected variant identifier"},
  });
  expect_forms<agent::TurnStatus>(
      {
          {R"({"incomplete":"refusal"})", R"({"incomplete":"refusal"})"},
          {R"({"incomplete":"timeout"})",
           "unknown variant `timeout`, expected one of `max_output_tokens`, `content_filter`, `refusal`, "
           "`interrupted`"},
          {R"({"incomplete":null})", "invalid type: null, expected string or map"},
          {R"({"completed":null,"failed":null})", "invalid value: map, expected map with a single key"},
      },
      From::buffered);
}

TEST(TurnEventCases, UnitNames) {
  expect_forms<agent::RoundOutcome>(
      {
          {R"("tool_calls")", R"("tool_calls")"},
          {R"({"tool_calls":null})", R"("tool_calls")"},
          {R"({"tool_calls":{}})", R"("tool_calls")"},
          {R"({"tool_calls":1})", "invalid type: integer `1`, expected unit"},
          {"{}", "invalid value: map, expected map with a single key"},
          {"1", "invalid type: integer `1`, expected string or map"},
      },
      From::buffered);
  expect_forms<agent::MailboxVia>(
      {
          {R"("Steer")", "unknown variant `Steer`, expected `turn` or `steer`"},
          {R"({"turn":true})", "invalid type: boolean `true`, expected unit"},
      },
      From::buffered);
  expect_forms<api::Delivery>({{R"("Steer")", "unknown variant `Steer`, expected `steer` or `queue`"}}, From::buffered);
  expect_forms<agent::NoticeLevel>({{R"("warning")", "unknown variant `warning`, expected `info` or `warn`"}},
                                   From::buffered);
  expect_forms<transcript::InteractionBody>(
      {
          {R"({"type":"env_passthrough","skill":"s","vars":[],"offered_scopes":[]})",
           R"({"type":"env_passthrough","skill":"s","vars":[],"offered_scopes":[]})"},
          {R"({"type":"env_passthrough","skill":"s","vars":[],"offered_scopes":["once","forever"]})",
           "unknown variant `forever`, expected one of `once`, `turn`, `session`, `workspace`, `global`"},
      },
      From::buffered);
}

}  // namespace
}  // namespace vantro::engine::turn_event_cases_test
