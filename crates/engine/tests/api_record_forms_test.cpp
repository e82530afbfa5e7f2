// The declared forms of the engine interface's records as a peer meets them: what reads (object form, array
// form, null and missing keys) and the exact texts of what is refused. Each case gives the input and either
// the text the reader refuses it with or, when it reads, the record written back.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>

#include "api_record_forms.hpp"
#include "vantro/codec/codec.hpp"
#include "vantro/engine/api/config_records.hpp"
#include "vantro/engine/api/task_records.hpp"
#include "vantro/engine/api/transcript_records.hpp"
#include "vantro/engine/api/turn_records.hpp"
#include "vantro/engine/api/usage_records.hpp"
#include "vantro/engine/api/workspace_records.hpp"
#include "vantro/engine/hub.hpp"

namespace vantro::engine::api_record_forms_test {
namespace {

using record_forms::expect_forms;
using record_forms::From;

TEST(ApiRecordForms, StateNotice) {
  const std::string_view none = R"({"session_id":"s","turn_id":null,"change":"mailbox_changed"})";
  expect_forms<StateNotice>(
      {
          {R"({"session_id":"s","change":"mailbox_changed"})", none},
          {R"({"session_id":"s","turn_id":null,"change":{"mailbox_changed":null}})", none},
          {R"({"change":{"mailbox_changed":{}},"session_id":"s"})", none},
          {R"(["s",null,"mailbox_changed"])", none},
          {R"(["s","t","turn_state_changed"])", R"({"session_id":"s","turn_id":"t","change":"turn_state_changed"})"},
          {R"({"session_id":"not-a-uuid","turn_id":"x","change":"session_meta_changed","extra":[1]})",
           R"({"session_id":"not-a-uuid","turn_id":"x","change":"session_meta_changed"})"},
          {R"(["s"])", "invalid length 2, expected struct StateNotice with 3 elements"},
          {R"(["s","t"])", "invalid length 2, expected struct StateNotice with 3 elements"},
          {R"(["s","t","mailbox_changed",1])", "invalid length 4, expected 3 elements in sequence"},
          {R"({"session_id":"s"})", "missing field `change`"},
          {R"({"turn_id":"t","change":"mailbox_changed"})", "missing field `session_id`"},
          {R"({"session_id":"s","session_id":"s","change":"mailbox_changed"})", "duplicate field `session_id`"},
          {R"(null)", "invalid type: null, expected struct StateNotice"},
          {R"({"session_id":1,"change":"mailbox_changed"})", "invalid type: integer `1`, expected a string"},
          {R"({"session_id":"s","change":"mailbox"})",
           "unknown variant `mailbox`, expected one of `turn_state_changed`, `interaction_pending`, "
           "`interaction_resolved`, `session_meta_changed`, `mailbox_changed`"},
          {R"({"session_id":"s","change":{"mailbox_changed":true}})", "invalid type: boolean `true`, expected unit"},
          {R"({"session_id":"s","change":3})", "invalid type: integer `3`, expected string or map"},
      },
      From::buffered);
}

TEST(ApiRecordForms, TaskJobExecutorAndSchedule) {
  expect_forms<api::TaskJobExecutor>({
      {R"({"kind":"process","program":"make"})", R"({"kind":"process","program":"make","args":[]})"},
      {R"({"kind":"process","program":"make","args":["-j"],"cwd":null})",
       R"({"kind":"process","program":"make","args":["-j"]})"},
      {R"({"program":"make","kind":"process","cwd":"sub"})",
       R"({"kind":"process","program":"make","args":[],"cwd":"sub"})"},
      {R"({"kind":"agent","profile":"general","prompt":"p"})", R"({"kind":"agent","profile":"general","prompt":"p"})"},
      {R"({"kind":"process","program":"make","args":null})", "invalid type: null, expected a sequence"},
      {R"({"kind":"agent","profile":"general"})", "missing field `prompt`"},
      {R"({"program":"make"})", "missing field `kind`"},
      {R"({"kind":"script"})", "unknown variant `script`, expected `process` or `agent`"},
      {R"("process")", "invalid type: string \"process\", expected internally tagged enum TaskJobExecutor"},
      {R"(null)", "invalid type: null, expected internally tagged enum TaskJobExecutor"},
  });
  expect_forms<api::TaskJobExecutor>(
      {
          {R"(["process","make"])", R"({"kind":"process","program":"make","args":[]})"},
          {R"(["process","make",["a"]])", R"({"kind":"process","program":"make","args":["a"]})"},
          {R"(["agent","general","p"])", R"({"kind":"agent","profile":"general","prompt":"p"})"},
          {R"(["agent","general"])",
           "invalid length 1, expected struct variant TaskJobExecutor::Agent with 3 elements"},
      },
      From::buffered);
  expect_forms<api::TaskJobSchedule>({
      {R"({"kind":"manual"})", R"({"kind":"manual"})"},
      {R"({"kind":"manual","at":"2026-01-02T03:04:05Z"})", R"({"kind":"manual"})"},
      {R"({"kind":"once","at":"2026-01-02T05:04:05+02:00"})", R"({"kind":"once","at":"2026-01-02T03:04:05Z"})"},
      {R"({"kind":"cron","expression":"0 9 * * *","timezone":"UTC"})",
       R"({"kind":"cron","expression":"0 9 * * *","timezone":"UTC"})"},
      {R"({"kind":"cron","expression":"0 9 * * *"})", "missing field `timezone`"},
      {R"({"kind":"once","at":5})", "invalid type: integer `5`, expected an RFC 3339 formatted date and time string"},
      {R"({"kind":"once"})", "missing field `at`"},
      {R"({"kind":"once","at":"3000-01-01t00:00:00z"})", R"({"kind":"once","at":"3000-01-01T00:00:00Z"})"},
      {R"({"kind":"weekly"})", "unknown variant `weekly`, expected one of `manual`, `once`, `cron`"},
      {R"(7)", "invalid type: integer `7`, expected internally tagged enum TaskJobSchedule"},
  });
}

constexpr std::string_view kJob =
    R"({"job_id":"job-1","workspace_id":"0190a0b1-c2d3-7e4f-8a9b-0c1d2e3f4a5b","title":"t",)"
    R"("executor":{"kind":"agent","profile":"general","prompt":"p"},"schedule":{"kind":"manual"},"enabled":true,)"
    R"("concurrency_policy":"forbid","task_session_id":"0190a0b1-c2d3-7e4f-8a9b-0c1d2e3f4a5c",)"
    R"("created_at":"2024-05-01T08:00:00Z","updated_at":"2024-05-01T08:00:00Z"})";

TEST(ApiRecordForms, TaskJobAndDraft) {
  expect_forms<api::TaskJob>({
      {kJob, kJob},
      {R"({"owner":"x","updated_at":"2024-05-01T08:00:00Z","created_at":"2024-05-01T10:00:00+02:00",)"
       R"("task_session_id":"0190A0B1-C2D3-7E4F-8A9B-0C1D2E3F4A5C","concurrency_policy":"forbid","enabled":true,)"
       R"("schedule":{"kind":"manual"},"executor":{"kind":"agent","profile":"general","prompt":"p"},"title":"t",)"
       R"("workspace_id":"0190a0b1-c2d3-7e4f-8a9b-0c1d2e3f4a5b","job_id":"job-1"})",
       kJob},
      {R"(["job-1","0190a0b1-c2d3-7e4f-8a9b-0c1d2e3f4a5b","t",{"kind":"agent","profile":"general","prompt":"p"},)"
       R"({"kind":"manual"},true,"forbid","0190a0b1-c2d3-7e4f-8a9b-0c1d2e3f4a5c","2024-05-01T08:00:00Z",)"
       R"("2024-05-01T08:00:00Z"])",
       kJob},
      {R"(["job-1","0190a0b1-c2d3-7e4f-8a9b-0c1d2e3f4a5b","t",{"kind":"agent","profile":"general","prompt":"p"},)"
       R"({"kind":"manual"},true,"forbid","0190a0b1-c2d3-7e4f-8a9b-0c1d2e3f4a5c","2024-05-01T08:00:00Z"])",
       "invalid length 9, expected struct TaskJob with 10 elements"},
      {R"({"job_id":"j","workspace_id":"0190a0b1-c2d3-7e4f-8a9b-0c1d2e3f4a5b","title":"t",)"
       R"("executor":{"kind":"agent","profile":"general","prompt":"p"},"schedule":{"kind":"manual"},"enabled":1})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"job_id":"j","workspace_id":"0190a0b1-c2d3-7e4f-8a9b-0c1d2e3f4a5b","title":"t",)"
       R"("executor":{"kind":"agent","profile":"general","prompt":"p"},"schedule":{"kind":"manual"},"enabled":true,)"
       R"("concurrency_policy":"allow","task_session_id":"0190a0b1-c2d3-7e4f-8a9b-0c1d2e3f4a5c",)"
       R"("created_at":"2024-05-01"})",
       "premature end of input"},
      {R"({"job_id":"j","workspace_id":"0190a0b1-c2d3-7e4f-8a9b-0c1d2e3f4a5b","title":"t",)"
       R"("executor":{"kind":"agent","profile":"general","prompt":"p"},"schedule":{"kind":"manual"},"enabled":true,)"
       R"("concurrency_policy":"allow","task_session_id":"0190a0b1-c2d3-7e4f-8a9b-0c1d2e3f4a5c",)"
       R"("created_at":"2024-05-01T08:00:00Z"})",
       "missing field `updated_at`"},
  });
  const std::string_view draft =
      R"({"task_session_id":"0190a0b1-c2d3-7e4f-8a9b-0c1d2e3f4a5c","title":"t",)"
      R"("executor":{"kind":"process","program":"make","args":[]},"schedule":{"kind":"manual"},"concurrency_policy":"allow"})";
  expect_forms<api::TaskJobDraft>({
      {draft, draft},
      {R"({"title":"t","executor":{"kind":"process","program":"make"},"schedule":{"kind":"manual"},)"
       R"("concurrency_policy":"allow"})",
       "missing field `task_session_id`"},
      {R"({"task_session_id":"0190a0b1-c2d3-7e4f-8a9b-0c1d2e3f4a5c","title":"t",)"
       R"("executor":{"kind":"process","program":"make"},"schedule":{"kind":"manual"}})",
       "missing field `concurrency_policy`"},
      {R"({"task_session_id":"0190a0b1-c2d3-7e4f-8a9b-0c1d2e3f4a5c","title":"t",)"
       R"("executor":{"kind":"process","program":"make"},"schedule":{"kind":"manual"},"concurrency_policy":"Allow"})",
       "unknown variant `Allow`, expected one of `allow`, `forbid`, `replace`"},
  });
}

TEST(ApiRecordForms, RuntimeTaskAndLog) {
  const std::string_view bare =
      R"({"task_id":"t","state":"running","kind":"agent","title":"x","created_at":"2026-01-02T03:04:05Z"})";
  expect_forms<api::RuntimeTask>({
      {bare, bare},
      {R"({"task_id":"t","state":"running","kind":"agent","title":"x","started_at":null,"created_at":"2026-01-02T03:04:05Z"})",
       bare},
      {R"(["t","running","agent","x",null,null,null,null,"2026-01-02T03:04:05Z"])", bare},
      {R"({"task_id":"t","state":"running","kind":"agent","title":"x","created_at":null})",
       "invalid type: null, expected an RFC 3339 formatted date and time string"},
      {R"(["t","running","agent","x"])", "invalid length 8, expected struct RuntimeTask with 9 elements"},
      {R"(["t","running"])", "invalid length 2, expected struct RuntimeTask with 9 elements"},
      {R"({"task_id":"t","state":"paused","kind":"agent","title":"x","created_at":"2026-01-02T03:04:05Z"})",
       "unknown variant `paused`, expected one of `queued`, `running`, `needs_input`, `succeeded`, `failed`, "
       "`cancelled`, `interrupted`"},
      {R"({"task_id":"t","state":"running","kind":"shell","title":"x","created_at":"2026-01-02T03:04:05Z"})",
       "unknown variant `shell`, expected `process` or `agent`"},
  });
  expect_forms<api::RuntimeTaskLog>({
      {R"({"task_id":"t","state":"succeeded","kind":"process","text":"","truncated":false})",
       R"({"task_id":"t","state":"succeeded","kind":"process","text":"","truncated":false})"},
      {R"({"task_id":"t","state":"succeeded","kind":"process","text":""})", "missing field `truncated`"},
      {R"({"task_id":"t","state":"done","kind":"process","text":"","truncated":false})",
       "unknown variant `done`, expected one of `queued`, `running`, `needs_input`, `succeeded`, `failed`, "
       "`cancelled`, `interrupted`"},
  });
}

TEST(ApiRecordForms, ApiErrorAndLocalizedMessage) {
  expect_forms<transcript::LocalizedMessage>({
      {R"({"key":"error.engineNotWired","args":{},"fallback":"f"})",
       R"({"key":"error.engineNotWired","args":{},"fallback":"f"})"},
      {R"({"key":"k","args":{"n":[1,{"a":null}],"b":1,"b":2},"fallback":"f"})",
       R"({"key":"k","args":{"b":2,"n":[1,{"a":null}]},"fallback":"f"})"},
      {R"(["k",{},"f"])", R"({"key":"k","args":{},"fallback":"f"})"},
      {R"({"key":"error.engineNotWired","fallback":"f"})", "missing field `args`"},
      {R"({"key":"k"})", "missing field `args`"},
      {R"({"fallback":"f"})", "missing field `key`"},
      {R"({"key":"k","args":null,"fallback":"f"})", "invalid type: null, expected a map"},
      {R"({"key":"k","args":[],"fallback":"f"})", "invalid type: sequence, expected a map"},
  });
  const std::string_view message = R"("message":{"key":"k","args":{},"fallback":"f"})";
  const std::string full = std::string(R"({"code":"c","category":"not_found",)") + std::string(message) +
                           R"(,"retry":{"kind":"never"},"details":{}})";
  const std::string without_details =
      std::string(R"({"code":"c","category":"not_found",)") + std::string(message) + R"(,"retry":{"kind":"never"}})";
  const std::string null_details = std::string(R"({"code":"c","category":"not_found",)") + std::string(message) +
                                   R"(,"retry":{"kind":"never"},"details":null})";
  const std::string bad_category = std::string(R"({"code":"c","category":"missing",)") + std::string(message) +
                                   R"(,"retry":{"kind":"never"},"details":{}})";
  expect_forms<transcript::ApiError>(
      {
          {full, full},
          {R"(["c","not_found",["k",{},"f"],{"kind":"never"},{},null])", full},
          {R"(["c","not_found",["k",{},"f"],{"kind":"never"}])",
           "invalid length 4, expected struct ApiError with 6 elements"},
          {without_details, "missing field `details`"},
          {null_details, "invalid type: null, expected a map"},
          {bad_category,
           "unknown variant `missing`, expected one of `not_wired`, `not_found`, `conflict`, `invalid_argument`, "
           "`permission_denied`, `unavailable`, `internal`"},
      },
      From::buffered);
}

TEST(ApiRecordForms, UsageSummaryReq) {
  expect_forms<api::UsageSummaryReq>({
      {R"({})", R"({"utc_offset_minutes":0})"},
      {R"({"since":"2026-01-01T08:00:00+08:00","until":null,"utc_offset_minutes":480})",
       R"({"since":"2026-01-01T00:00:00Z","utc_offset_minutes":480})"},
      {R"({"since":5})", "invalid type: integer `5`, expected an RFC 3339 formatted date and time string"},
      {R"({"since":"yesterday"})", "input contains invalid characters"},
      {R"({"until":"3000-01-01T00:00:00Z"})", "input is out of range"},
      {R"({"utc_offset_minutes":2147483648})", "invalid value: integer `2147483648`, expected i32"},
      {R"({"utc_offset_minutes":null})", "invalid type: null, expected i32"},
      {R"({"session_kind":"agent"})", "unknown variant `agent`, expected `chat` or `task`"},
  });
}

constexpr std::string_view kStats =
    R"("stats":{"rounds":0,"tools":{"total":0,"succeeded":0,"failed":0,"denied":0,"timed_out":0,"cancelled":0},)"
    R"("usage":{"input":0,"output":0},"duration_ms":0,"interaction_wait_ms":0,"interactions":0,"compactions":0})";

TEST(ApiRecordForms, TurnStateAndTranscriptEntryIds) {
  const std::string head =
      R"({"turn_id":"0190a0b1-c2d3-7e4f-8a9b-0c1d2e3f4a5b","session_id":"0190a0b1-c2d3-7e4f-8a9b-0c1d2e3f4a5c",)";
  const std::string running =
      head + R"("phase":"running","started_at":"2026-01-02T03:04:05Z",)" + std::string(kStats) + "}";
  expect_forms<api::TurnState>({
      {running, running},
      {head + R"("phase":"running","started_at":"2026-01-02T04:04:05+01:00",)" + std::string(kStats) + "}", running},
      {R"({"turn_id":"t","session_id":"0190a0b1-c2d3-7e4f-8a9b-0c1d2e3f4a5c","phase":"running"})",
       "malformed TurnId: \"t\""},
      {head + R"("phase":"running","started_at":"",)" + std::string(kStats) + "}", "premature end of input"},
      {head + R"("phase":"ended","started_at":"2026-01-02T03:04:05Z","status":"incomplete",)" + std::string(kStats) +
           "}",
       "invalid type: unit variant, expected newtype variant"},
  });
  const std::string entry = R"({"entry_id":"any text","turn_id":"0190a0b1-c2d3-7e4f-8a9b-0c1d2e3f4a5b","turn_seq":1,)"
                            R"("at":"2026-01-02T03:04:05Z","body":{"type":"text","text":"hi"}})";
  expect_forms<api::TranscriptEntry>({
      {entry, entry},
      {R"({"entry_id":"e","turn_id":"x","turn_seq":1,"at":"2026-01-02T03:04:05Z","body":{"type":"text","text":"hi"}})",
       "malformed TurnId: \"x\""},
  });
}

TEST(ApiRecordForms, ProviderConfig) {
  const std::string_view bare = R"({"provider_id":"p","sdk":"openai_chat","models":[],"origin":"builtin"})";
  const std::string glm = std::string(bare).replace(bare.find("openai_chat"), 11, "glm");
  expect_forms<api::ProviderConfig>({
      {R"({"provider_id":"p","sdk":"openai_chat"})", bare},
      {R"({"provider_id":"p","sdk":"openai_chat","base_url":null,"unknown":[[1]]})", bare},
      {R"(["p","openai_chat"])", bare},
      {R"(["p","glm"])", glm},
      {R"([])", "invalid length 0, expected struct ProviderConfig with 12 elements"},
      {R"(["p"])", "invalid length 1, expected struct ProviderConfig with 12 elements"},
      {R"({"sdk":"glm"})", "missing field `provider_id`"},
      {R"({"provider_id":"p"})", "missing field `sdk`"},
      {R"({"provider_id":"p","sdk":"openai"})",
       "unknown variant `openai`, expected one of `openai_generic`, `openai_chat`, `openai_responses`, `deepseek`, "
       "`glm`, `dashscope`, `qwen_local`, `openrouter`, `fireworks`, `anthropic`, `gemini`, `bedrock`"},
      {R"({"provider_id":"p","sdk":"glm","models":null})", "invalid type: null, expected a sequence"},
      {R"({"provider_id":"p","sdk":"glm","origin":null})", "expected value"},
      {R"({"provider_id":"p","sdk":"glm","sdk":"glm"})", "duplicate field `sdk`"},
  });
}

TEST(ApiRecordForms, ConfigViewAndSettings) {
  const std::string defaults = codec::write_json(api::SettingsView{.auto_detect_env = false});
  expect_forms<api::SettingsView>({
      {R"([{},{},{},{},{},{},{},{},false])", defaults},
      {R"([{},{},{},{},{},{},{},{}])", "invalid length 8, expected struct SettingsView with 9 elements"},
      {R"({"session":{}})", "missing field `context`"},
  });
  expect_forms<api::ConfigView>({
      {R"({"providers":[],"settings":[{},{},{},{},{},{},{},{},false],"global_path":"g","models_path":"m","revision":1})",
       "missing field `llm_roles`"},
      {R"({"providers":[],"settings":[{},{},{},{},{},{},{},{},false],"llm_roles":null,"global_path":"g",)"
       R"("models_path":"m","revision":1})",
       "invalid type: null, expected a map"},
      {R"([[],null,[{},{},{},{},{},{},{},{},false],{},"g","m"])",
       "invalid length 7, expected struct ConfigView with 8 elements"},
  });
  expect_forms<api::PriceSnapshot>({
      {R"({"source":"s","fetched_at":"2026-01-02T04:04:05+01:00","models":4294967295})",
       R"({"source":"s","fetched_at":"2026-01-02T03:04:05Z","models":4294967295})"},
      {R"({"source":"s","fetched_at":"2026-01-02T03:04:05Z","models":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"source":"s","fetched_at":"","models":1})", "premature end of input"},
  });
}

TEST(ApiRecordForms, ConfigRequestsLeaveAbsentKeysOut) {
  EXPECT_EQ(codec::write_json(api::ConfigUpdateReq{}), "{}");
  EXPECT_EQ(codec::write_json(api::ConfigUpdateReq{.auto_detect_env = false,
                                                   .llm_roles = std::map<std::string, config::RoleSettings>{}}),
            R"({"auto_detect_env":false,"llm_roles":{}})");
  EXPECT_EQ(codec::write_json(api::OpenAiCompatibleProviderReq{.provider_id = "p", .base_url = "u"}),
            R"({"provider_id":"p","base_url":"u"})");
  EXPECT_EQ(codec::write_json(api::OpenAiCompatibleProviderReq{.provider_id = "p", .vision = false}),
            R"({"provider_id":"p","base_url":"","vision":false})");
  EXPECT_EQ(codec::write_json(api::ConfigRemoveProviderReq{.provider_id = "p"}), R"({"provider_id":"p"})");
  EXPECT_EQ(codec::write_json(api::ConfigRemoveProviderReq{"p", "m", 3}),
            R"({"provider_id":"p","model_id":"m","expected_revision":3})");
  // What they read is unchanged: null and absence alike are no value.
  expect_forms<api::ConfigRemoveProviderReq>({
      {R"({"provider_id":"p","model_id":null})", R"({"provider_id":"p"})"},
      {R"(["p",null,null])", R"({"provider_id":"p"})"},
  });
}

TEST(ApiRecordForms, QuotaScope) {
  expect_forms<api::QuotaScope>({
      {R"({"provider_name":"p"})", R"({"provider_name":"p"})"},
      {R"({"provider_name":"p","model_name":null})", R"({"provider_name":"p"})"},
      {R"(["p"])", R"({"provider_name":"p"})"},
      {R"(["p","m"])", R"({"provider_name":"p","model_name":"m"})"},
      {R"([])", "invalid length 0, expected struct QuotaScope with 2 elements"},
      {R"({"model_name":"m"})", "missing field `provider_name`"},
  });
}

TEST(ApiRecordForms, WorkspaceFileWriteReqTime) {
  const std::string_view head = R"({"workspace":{"by":"path","root":"/w"},"path":"a","content":"c")";
  const std::string base = std::string(head) + "}";
  expect_forms<api::WorkspaceFileWriteReq>({
      {std::string(head) + R"(,"expected_modified_at":null})", base},
      {std::string(head) + R"(,"expected_modified_at":"2024-05-01T10:00:00.000000001+02:00"})",
       std::string(head) + R"(,"expected_modified_at":"2024-05-01T08:00:00.000000001Z"})"},
      {std::string(head) + R"(,"expected_modified_at":"2024-05-01"})", "premature end of input"},
      {std::string(head) + R"(,"expected_modified_at":0})",
       "invalid type: integer `0`, expected an RFC 3339 formatted date and time string"},
  });
}

}  // namespace
}  // namespace vantro::engine::api_record_forms_test
