// The daemon's replies as a peer built apart from this program sends them: sessions, turn changes and objects,
// usage and quotas, task jobs, the software catalogue, workspaces, files and Git. Each case is read from the
// reply's text and, when it reads, written back.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api_record_forms.hpp"
#include "vantro/checkpoint/api.hpp"
#include "vantro/codec/codec.hpp"
#include "vantro/engine/api/extension_records.hpp"
#include "vantro/engine/api/memory_records.hpp"
#include "vantro/engine/api/session_records.hpp"
#include "vantro/engine/api/task_records.hpp"
#include "vantro/engine/api/usage_records.hpp"
#include "vantro/engine/api/workspace_git_records.hpp"
#include "vantro/engine/api/workspace_records.hpp"

namespace vantro::engine::daemon_reply_cases_test {
namespace {

using record_forms::expect_forms;

// Identifiers: S a session, W a workspace, T a turn.
std::string ids(std::string_view text) {
  static constexpr std::pair<std::string_view, std::string_view> kIds[] = {
      {"<S>", "0190a0b1-c2d3-7e4f-8a9b-0c1d2e3f4a51"},
      {"<W>", "0190a0b1-c2d3-7e4f-8a9b-0c1d2e3f4a52"},
      {"<T>", "0190a0b1-c2d3-7e4f-8a9b-0c1d2e3f4a53"},
  };
  std::string out(text);
  for (const auto& [mark, id] : kIds)
    for (auto at = out.find(mark); at != std::string::npos; at = out.find(mark, at)) out.replace(at, mark.size(), id);
  return out;
}

constexpr std::string_view kAt = "2026-01-01T00:00:00Z";

const std::string kSummary = ids(R"({"session_id":"<S>","workspace_id":"<W>","agent_paths":[],)"
                                 R"("created_at":"2026-01-01T00:00:00Z","updated_at":"2026-01-01T00:00:00Z",)"
                                 R"("turn_count":0})");
const std::string kWorkspace = ids(R"({"workspace_id":"<W>","root":"/w","name":"w","exists":true,"pinned":false,)"
                                   R"("sort_order":0,"session_count":0,"kind":"coding"})");
const std::string kModel = R"({"source":"none","models_configured":false,"has_usable_credential":false})";

TEST(DaemonReplyCases, SessionSummaries) {
  const std::string head = ids(R"(["<S>","<W>",[])");
  expect_forms<api::SessionSummary>({
      {kSummary, kSummary},
      {head + "]", "invalid length 6, expected struct SessionSummary with 12 elements"},
      {head + R"(,null,null,null,"2026-01-01T00:00:00Z","2026-01-01T00:00:00Z",null,0])", kSummary},
      {head + ids(R"(,"t","user","m","2026-01-01T00:00:00Z","2026-01-01T00:00:00Z",null,4294967295,"<T>",null])"),
       ids(R"({"session_id":"<S>","workspace_id":"<W>","agent_paths":[],"title":"t","title_source":"user",)"
           R"("model_ref":"m","created_at":"2026-01-01T00:00:00Z","updated_at":"2026-01-01T00:00:00Z",)"
           R"("turn_count":4294967295,"live_turn_id":"<T>"})")},
      {ids(R"({"session_id":"<S>","workspace_id":"<W>","created_at":"2026-01-01T00:00:00Z"})"),
       "missing field `agent_paths`"},
      {ids(R"({"session_id":"<S>","workspace_id":"<W>","agent_paths":[],"title_source":"User"})"),
       "unknown variant `User`, expected one of `draft`, `model`, `user`"},
      {ids(R"({"session_id":"<S>","workspace_id":"<W>","agent_paths":[],"turn_count":4294967296})"),
       "invalid value: integer `4294967296`, expected u32"},
      {ids(R"({"session_id":"s-1","workspace_id":"<W>","agent_paths":[]})"), "malformed SessionId: \"s-1\""},
      {ids(R"({"session_id":"<S>","workspace_id":"<W>","agent_paths":[],"live_turn_id":"x"})"),
       "malformed TurnId: \"x\""},
  });
}

TEST(DaemonReplyCases, OpenedSessionsPagesAndHits) {
  const std::string head = R"({"session":)" + kSummary + R"(,"workspace":)" + kWorkspace + R"(,"exec_cwd":"/w",)";
  const std::string tail = R"("model":)" + kModel + R"(,"edit_protection":"active"})";
  expect_forms<api::SessionOpened>({
      {head + tail, head + tail},
      {head + R"("turn":null,)" + tail, head + tail},
      {head + R"("pending_submissions":null,)" + tail, "invalid type: null, expected a sequence"},
      {head +
           R"("pending_submissions":[{"submission_id":"not-a-uuid","parts":[],"origin":"task",)"
           R"("delivery":"steer","queued_at":"2026-01-01T00:00:00Z"}],)" +
           tail,
       head +
           R"("pending_submissions":[{"submission_id":"not-a-uuid","parts":[],"origin":"task",)"
           R"("delivery":"steer","queued_at":"2026-01-01T00:00:00Z"}],)" +
           tail},
      {head + R"("edit_protection":"active"})", "missing field `model`"},
      {head + R"("model":)" + kModel + R"(,"edit_protection":"failed"})",
       "unknown variant `failed`, expected `active` or `init_failed`"},
      {"[" + kSummary + "," + kWorkspace + R"(,"/w",null,null,[],)" + kModel + R"(,"init_failed"])",
       head + R"("model":)" + kModel + R"(,"edit_protection":"init_failed"})"},
      {"[" + kSummary + "," + kWorkspace + R"(,"/w"])",
       "invalid length 6, expected struct SessionOpened with 8 elements"},
  });
  expect_forms<api::PendingSubmission>({
      {R"(["x",[],"user"])", "invalid length 4, expected struct PendingSubmission with 6 elements"},
      {R"({"submission_id":"x","parts":[],"origin":"user","model_ref":null,"delivery":"queue",)"
       R"("queued_at":"2026-01-01T00:00:00Z"})",
       R"({"submission_id":"x","parts":[],"origin":"user","delivery":"queue","queued_at":"2026-01-01T00:00:00Z"})"},
  });
  expect_forms<api::SessionPage>({
      {R"({"items":[],"total":0})", R"({"items":[],"total":0})"},
      {R"({"items":[]})", "missing field `total`"},
      {R"([[]])", "invalid length 1, expected struct Page with 2 elements"},
  });
  const std::string hit = R"({"session":)" + kSummary + R"(,"turn_seq":3,"kind":"steering","at":")" + std::string(kAt) +
                          R"(","snippet":"s"})";
  expect_forms<std::vector<api::SessionSearchHit>>({
      {"[]", "[]"},
      {"[" + hit + "]", "[" + hit + "]"},
      {"{}", "invalid type: map, expected a sequence"},
      {R"([{"session":)" + kSummary +
           R"(,"turn_seq":3,"kind":"task_update","at":"2026-01-01T00:00:00Z","snippet":""}])",
       "unknown variant `task_update`, expected one of `user`, `reasoning`, `text`, `tool_call`, `tool_result`, "
       "`interaction_request`, `interaction_response`, `notice`, `compaction`, `steering`"},
  });
}

TEST(DaemonReplyCases, TurnChangesDiffsAndObjects) {
  expect_forms<checkpoint::api::TurnChanges>({
      {ids(R"({"turn_id":"<T>","files":[],"settled":true})"), ids(R"({"turn_id":"<T>","files":[],"settled":true})")},
      {ids(R"({"turn_id":"<T>","files":[]})"), "missing field `settled`"},
      {ids(R"({"turn_id":"<T>","files":[],"settled":1})"), "invalid type: integer `1`, expected a boolean"},
      {ids(R"({"turn_id":"<T>","files":[],"settled":"true"})"), R"(invalid type: string "true", expected a boolean)"},
      {R"({"turn_id":"t-1","files":[],"settled":true})", "malformed TurnId: \"t-1\""},
      {ids(R"(["<T>",[]])"), "invalid length 2, expected struct TurnChanges with 3 elements"},
  });
  expect_forms<checkpoint::api::FileDiff>({
      {R"({"path":"a","unified":null})", R"({"path":"a"})"},
      {R"({"unified":"u"})", "missing field `path`"},
      {R"(["a"])", R"({"path":"a"})"},
      {R"(["a","u","x"])", "trailing characters"},
  });
  expect_forms<api::ObjectText>({
      {R"({"text":null,"start_line":9,"end_line":2,"total_lines":1,"total_bytes":0})",
       R"({"start_line":9,"end_line":2,"total_lines":1,"total_bytes":0})"},
      {R"({"start_line":1,"end_line":2,"total_lines":3})", "missing field `total_bytes`"},
      {R"({"start_line":-1,"end_line":2,"total_lines":3,"total_bytes":0})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"start_line":1.5,"end_line":2,"total_lines":3,"total_bytes":0})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"([])", "invalid length 1, expected struct ObjectText with 5 elements"},
  });
  expect_forms<api::ObjectData>({
      {R"({"base64":"","total_bytes":0})", R"({"base64":"","total_bytes":0})"},
      {R"(["%%"])", "invalid length 1, expected struct ObjectData with 2 elements"},
  });
}

TEST(DaemonReplyCases, CostsTokensAndGroups) {
  expect_forms<common::CostTotal>({
      {R"({"amount":3,"currency":"USD","source":"estimated"})",
       R"({"amount":3.0,"currency":"USD","source":"estimated"})"},
      {R"({"amount":3,"currency":"USD","source":"estimated","unconverted":null})",
       "invalid type: null, expected a sequence"},
      {R"({"amount":3,"currency":"USD","source":"estimated","unconverted":[]})",
       R"({"amount":3.0,"currency":"USD","source":"estimated"})"},
      {R"([1.5,"EUR","local_pricing"])", R"({"amount":1.5,"currency":"EUR","source":"local_pricing"})"},
      {R"([1.5,"EUR"])", "invalid length 2, expected struct CostTotal with 4 elements"},
      {R"({"amount":1,"currency":"USD","source":"Estimated"})",
       "unknown variant `Estimated`, expected one of `provider_reported`, `local_pricing`, `estimated`"},
  });
  expect_forms<api::TokenUsage>({
      {R"({"input":1,"output":0,"cache_read":0})", R"({"input":1,"output":0,"cache_read":0})"},
      {R"({"input":1,"output":2,"cache_read":null,"reasoning":null})", R"({"input":1,"output":2})"},
      {R"([1])", "invalid length 1, expected struct TokenUsage with 5 elements"},
  });
  const std::string group = R"({"key":"k","calls":4294967295,"sessions":1,"turns":1,"aux_calls":0,)"
                            R"("estimated_calls":0,"tokens":{"input":1,"output":2},"max_input_tokens":5})";
  expect_forms<api::UsageGroup>({
      {group, group},
      {R"({"key":"k","calls":1,"sessions":1,"turns":1,"aux_calls":0,"estimated_calls":0,"max_input_tokens":5})",
       "missing field `tokens`"},
      {R"(["k",null,-1,1,1,0,0,[1,2],5])", "invalid value: integer `-1`, expected u32"},
      {R"(["k",null,1.0,1,1,0,0,[1,2],5])", "invalid type: floating point `1.0`, expected u32"},
  });
  expect_forms<common::CostTotal>({
      {R"({"amount":1e400,"currency":"USD","source":"estimated"})", "number out of range"},
      {R"({"amount":1,"currency":"USD","source":"estimated","unconverted":[[2,"EUR"]]})",
       R"({"amount":1.0,"currency":"USD","source":"estimated","unconverted":[{"amount":2.0,"currency":"EUR"}]})"},
  });
  expect_forms<checkpoint::api::TurnChanges>({
      {ids(R"({"turn_id":"<T>","files":[],"settled":tru})"), "expected ident"},
  });
  expect_forms<api::ToolUsageGroup>({
      {R"({"name":"read","stats":[1,1,0,0,0,0]})", "missing field `duration_ms`"},
      {R"(["read",[1,1,0,0,0,0],7])",
       R"({"name":"read","stats":{"total":1,"succeeded":1,"failed":0,"denied":0,"timed_out":0,"cancelled":0},)"
       R"("duration_ms":7})"},
  });
}

TEST(DaemonReplyCases, QuotaStates) {
  const std::string quota = R"({"label":"q","scope":{"provider_name":"p"},"metric":"requests","used":1.0,)"
                            R"("limit":2.0,"pct":50.0,"state":"ok","window_start_ms":-1,"window_end_ms":5})";
  expect_forms<std::vector<api::QuotaStatus>>({
      {"[]", "[]"},
      {"[" + quota + "]", "[" + quota + "]"},
      {"{}", "invalid type: map, expected a sequence"},
      {R"([["q",["p"],"requests",1,2,50,"warning",null,0,5]])",
       "unknown variant `warning`, expected one of `ok`, `warn`, `exceeded`"},
      {R"([["q",["p"],"requests",1,2,50,"ok",null,0,5,null,24.5]])",
       "invalid type: floating point `24.5`, expected u32"},
      {R"([["q",["p"],"requests",1,2,50,"ok",null,0]])",
       "invalid length 9, expected struct QuotaStatus with 12 elements"},
      {R"([["q",["p"],"requests",1,2,50,"exceeded","USD",0,5,-3,24]])",
       R"([{"label":"q","scope":{"provider_name":"p"},"metric":"requests","used":1.0,"limit":2.0,"pct":50.0,)"
       R"("state":"exceeded","currency":"USD","window_start_ms":0,"window_end_ms":5,"window_reset_at_ms":-3,)"
       R"("rolling_hours":24}])"},
  });
}

const std::string kExecutor = R"({"kind":"process","program":"ls","args":[]})";
const std::string kJob =
    ids(R"({"job_id":"job-1","workspace_id":"<W>","title":"t","executor":{"kind":"process","program":"ls",)"
        R"("args":[]},"schedule":{"kind":"manual"},"enabled":true,"concurrency_policy":"forbid",)"
        R"("task_session_id":"<S>","created_at":"2026-01-01T00:00:00Z","updated_at":"2026-01-01T00:00:00Z"})");

TEST(DaemonReplyCases, TaskJobsDraftsAndTaskPages) {
  const std::string array_head =
      ids(R"(["job-1","<W>","t",{"kind":"process","program":"ls","args":[]},{"kind":"manual"},true,"forbid",)"
          R"("<S>","2026-01-01T00:00:00Z")");
  expect_forms<api::TaskJob>({
      {kJob, kJob},
      {array_head + R"(,"2026-01-01T00:00:00Z"])", kJob},
      {array_head + "]", "invalid length 9, expected struct TaskJob with 10 elements"},
      {ids(R"({"updated_at":"2026-01-01T00:00:00Z","owner":{"a":[1]},"created_at":"2026-01-01T00:00:00Z",)"
           R"("task_session_id":"<S>","concurrency_policy":"forbid","enabled":true,"schedule":{"kind":"manual"},)"
           R"("executor":{"kind":"process","program":"ls","args":[]},"title":"t","workspace_id":"<W>",)"
           R"("job_id":"job-1"})"),
       kJob},
      {ids(R"({"job_id":"j","workspace_id":"abc"})"), "malformed WorkspaceId: \"abc\""},
      {ids(R"({"job_id":"j","workspace_id":"<W>","title":"t","enabled":1})"),
       "invalid type: integer `1`, expected a boolean"},
      {ids(R"({"job_id":"j","workspace_id":"<W>","title":"t","enabled":null})"),
       "invalid type: null, expected a boolean"},
      {ids(R"({"job_id":"j","workspace_id":"<W>","title":"t","created_at":"2026-01-01"})"), "premature end of input"},
      {ids(R"({"job_id":"j","workspace_id":"<W>","title":"t","created_at":5})"),
       "invalid type: integer `5`, expected an RFC 3339 formatted date and time string"},
  });
  expect_forms<api::TaskJobDraft>({
      {ids(R"({"task_session_id":"<S>","title":"t","executor":)") + kExecutor + R"(,"schedule":{"kind":"manual"}})",
       "missing field `concurrency_policy`"},
      {ids(R"({"task_session_id":"<S>","concurrency_policy":"Allow"})"),
       "unknown variant `Allow`, expected one of `allow`, `forbid`, `replace`"},
  });
  expect_forms<std::vector<api::TaskJob>>({
      {"[]", "[]"},
      {"[" + kJob + ids(R"(,{"job_id":"j","workspace_id":"<W>"}])"), "missing field `title`"},
  });
  const std::string task = R"({"task_id":"t","state":"running","kind":"agent","title":"x",)"
                           R"("created_at":"2026-01-01T00:00:00Z"})";
  expect_forms<api::RuntimeTaskPage>({
      {R"({"active":[],"stopped":[],"stopped_total":0})", R"({"active":[],"stopped":[],"stopped_total":0})"},
      {R"({"active":[],"stopped":[)" + task + "," + task + R"(],"stopped_total":40})",
       R"({"active":[],"stopped":[)" + task + "," + task + R"(],"stopped_total":40})"},
      {R"({"active":[],"stopped":null,"stopped_total":0})", "invalid type: null, expected a sequence"},
      {R"({"active":[{"task_id":"t","state":"paused"}],"stopped":[],"stopped_total":0})",
       "unknown variant `paused`, expected one of `queued`, `running`, `needs_input`, `succeeded`, `failed`, "
       "`cancelled`, `interrupted`"},
      {R"([[],[]])", "invalid length 2, expected struct RuntimeTaskPage with 3 elements"},
  });
}

TEST(DaemonReplyCases, TimesAndIdentifiersAsAPeerWritesThem) {
  // Offsets are turned into UTC and upper-case identifiers read; both are written back in this program's form.
  const std::string job = ids(
      R"({"job_id":"j","workspace_id":"0190A0B1-C2D3-7E4F-8A9B-0C1D2E3F4A52","title":"t","executor":{"kind":"process",)"
      R"("program":"ls","args":[]},"schedule":{"kind":"manual"},"enabled":false,"concurrency_policy":"allow",)"
      R"("task_session_id":"<S>","created_at":"2024-05-01T10:00:00+02:00","updated_at":"2024-05-01 08:00:00z"})");
  expect_forms<api::GitCommitSummary>({
      {R"(["s","x","a","2024-05-01t08:00:00utc",true])",
       R"({"sha":"s","subject":"x","author":"a","committed_at":"2024-05-01T08:00:00Z","ahead":true})"},
      {R"(["s","x","a","2024-05-01T08:00:00.5Z ",true])",
       R"({"sha":"s","subject":"x","author":"a","committed_at":"2024-05-01T08:00:00.500Z","ahead":true})"},
      {R"(["s","x","a","2024-05-01",true])", "premature end of input"},
  });
  expect_forms<api::TaskJob>({
      {job, ids(R"({"job_id":"j","workspace_id":"<W>","title":"t","executor":{"kind":"process","program":"ls",)"
                R"("args":[]},"schedule":{"kind":"manual"},"enabled":false,"concurrency_policy":"allow",)"
                R"("task_session_id":"<S>","created_at":"2024-05-01T08:00:00Z","updated_at":"2024-05-01T08:00:00Z"})")},
  });
}

const std::string kPlatform = R"({"os":"linux","arch":"x86_64","supported":true,"alternatives":[]})";

TEST(DaemonReplyCases, SoftwareCatalogue) {
  const std::string head = R"(["r","R","d",{"kind":"runtime","id":"node"},[],)" + kPlatform + R"(,"ready",true)";
  const std::string written = R"({"id":"r","name":"R","description":"d","install":{"kind":"runtime","id":"node"},)"
                              R"("tools":[],"platform":{"os":"linux","arch":"x86_64","supported":true,)"
                              R"("message":null,"alternatives":[]},"install_status":"ready","enabled":true,)";
  expect_forms<api::SoftwareRecommendation>({
      {head + R"(,null,null,null,null,null])",
       written + R"("version":null,"download_size_bytes":null,"license":null,"homepage":null,"status_message":null})"},
      {head + R"(,null,18446744073709551615,null,null,null])",
       written + R"("version":null,"download_size_bytes":18446744073709551615,"license":null,"homepage":null,)"
                 R"("status_message":null})"},
      {head + "]", "invalid length 8, expected struct SoftwareRecommendation with 13 elements"},
      {head + R"(,null,null,null,null])", "invalid length 12, expected struct SoftwareRecommendation with 13 elements"},
      {R"(["r","R","d",{"kind":"runtime","id":"node"},[],)" + kPlatform + R"(,"ready",null,null,null,null,null,null])",
       "invalid type: null, expected a boolean"},
      {R"(["r","R","d",{"kind":"runtime","id":"node"},[],{"os":"linux","arch":"x86_64","supported":true,)"
       R"("alternatives":[],"extra":{"x":[1]}},"ready",true,null,null,null,null,null])",
       written + R"("version":null,"download_size_bytes":null,"license":null,"homepage":null,"status_message":null})"},
      {head + R"(,null,-1,null,null,null])", "invalid value: integer `-1`, expected u64"},
      {head + R"(,null,1.5,null,null,null])", "invalid type: floating point `1.5`, expected u64"},
      {head + R"(,null,1e3,null,null,null])", "invalid type: floating point `1000.0`, expected u64"},
      {head + R"(,null,18446744073709551616,null,null,null])",
       "invalid type: floating point `18446744073709552000.0`, expected u64"},
      {R"({"id":"r","name":"R","install":{"kind":"group","group":"g"},"tools":[],"platform":)" + kPlatform +
           R"(,"install_status":"ready","enabled":true})",
       "missing field `description`"},
      {R"({"id":"r","name":"R","description":"d","install":{"kind":"group","group":"g"},"tools":[],)"
       R"("platform":null,"install_status":"ready","enabled":true})",
       "invalid type: null, expected struct ExtensionPlatformStatus"},
      {R"({"id":"r","name":"R","description":"d","tools":[],"platform":)" + kPlatform + R"(,"install_status":"ready"})",
       "missing field `install`"},
      {R"({"id":"r","id":"s"})", "duplicate field `id`"},
      {R"({"id":null,"id":"s"})", "invalid type: null, expected a string"},
      {R"({"version":null,"version":"1"})", "duplicate field `version`"},
  });
  expect_forms<api::SoftwareCatalog>({
      {R"({"recommended":[]})", R"({"recommended":[]})"},
      {R"([[]])", R"({"recommended":[]})"},
      {"{}", "missing field `recommended`"},
      {"[]", "invalid length 0, expected struct SoftwareCatalog with 1 element"},
      {"5", "invalid type: integer `5`, expected struct SoftwareCatalog"},
  });
}

TEST(DaemonReplyCases, WorkspacesAndFiles) {
  const std::string head = ids(R"(["<W>","/w","w",true,false,-5,null,false,3)");
  const std::string written = ids(R"({"workspace_id":"<W>","root":"/w","name":"w","exists":true,"pinned":false,)"
                                  R"("sort_order":-5,"session_count":3,)");
  expect_forms<api::WorkspaceSummary>({
      {head + R"(,[],"Chat"])", "unknown variant `Chat`, expected one of `coding`, `chat`, `custom`"},
      {head + R"(,null,"custom"])", written + R"("kind":"custom"})"},
      {head + R"(,[],"custom"])", written + R"("tools":[],"kind":"custom"})"},
      {head + "]", "invalid length 10, expected struct WorkspaceSummary with 12 elements"},
      {ids(R"(["<W>","/w","w",true,false,0,null,null,3,null,"coding"])"), "invalid type: null, expected a boolean"},
      {ids(R"({"workspace_id":"<W>","root":"/w","name":"w","exists":true,"pinned":false,"sort_order":0,)"
           R"("hidden":null,"session_count":0,"kind":"chat"})"),
       "invalid type: null, expected a boolean"},
      {ids(R"({"workspace_id":"<W>","root":"/w","name":"w","exists":true,"pinned":false,"sort_order":0,)"
           R"("last_opened_at":"2024-05-01T10:00:00+02:00","tools":null,"session_count":0,"kind":"chat"})"),
       ids(R"({"workspace_id":"<W>","root":"/w","name":"w","exists":true,"pinned":false,"sort_order":0,)"
           R"("last_opened_at":"2024-05-01T08:00:00Z","session_count":0,"kind":"chat"})")},
      {ids(R"({"workspace_id":"<W>","root":"/w","name":"w","exists":true,"pinned":false,"sort_order":0,)"
           R"("last_opened_at":1,"session_count":0,"kind":"chat"})"),
       "invalid type: integer `1`, expected an RFC 3339 formatted date and time string"},
      {R"({"workspace_id":"abc"})", "malformed WorkspaceId: \"abc\""},
      {ids(R"({"workspace_id":"<W>","root":"/w","name":"w","exists":true,"pinned":false})"),
       "missing field `sort_order`"},
      {ids(R"({"workspace_id":"<W>","root":"/w","name":"w","exists":true,"pinned":false,"sort_order":0,)"
           R"("kind":"chat"})"),
       "missing field `session_count`"},
  });
  expect_forms<api::WorkspaceFileEntry>({
      {R"({"name":"a","path":"a","kind":"file","bytes":1,"git":null})",
       R"({"name":"a","path":"a","kind":"file","bytes":1})"},
      {R"({"name":"a","path":"a","kind":"file"})", "missing field `bytes`"},
      {R"(["a","a","directory",0,"untracked"])",
       R"({"name":"a","path":"a","kind":"directory","bytes":0,"git":"untracked"})"},
      {R"(["a","a","file",-1])", "invalid value: integer `-1`, expected u64"},
  });
  expect_forms<api::WorkspaceFileText>({
      {R"({"path":"a","content":"","bytes":0})", R"({"path":"a","content":"","bytes":0})"},
      {R"(["a",""])", "invalid length 2, expected struct WorkspaceFileText with 4 elements"},
  });
  expect_forms<api::WorkspaceFileBase64>({
      {R"(["a","","0"])", R"(invalid type: string "0", expected u64)"},
      {R"(["a","",0])", R"({"path":"a","data":"","bytes":0})"},
      {R"(["a","",0,"2026-01-01T00:00:00Z"])", R"({"path":"a","data":"","bytes":0,"mime":"2026-01-01T00:00:00Z"})"},
      {R"(["a","",0,null,"2026-01-01T00:00:00Z"])",
       R"({"path":"a","data":"","bytes":0,"modified_at":"2026-01-01T00:00:00Z"})"},
  });
}

TEST(DaemonReplyCases, GitOverviewsDiffsAndCommits) {
  const std::string info = R"({"is_git":true,"staged":0,"unstaged":0,"untracked":0})";
  const std::string overview = R"({"info":)" + info +
                               R"(,"ahead":0,"behind":0,"local_branches":[],"remote_branches":[],"worktrees":[],)"
                               R"("changes":[],"commits":[]})";
  expect_forms<api::WorkspaceGitOverview>({
      {overview, overview},
      {R"({"info":)" + info +
           R"(,"upstream":null,"ahead":0,"behind":0,"local_branches":[],"remote_branches":[],"worktrees":[],)"
           R"("changes":[],"commits":[]})",
       overview},
      {"[" + info + R"(,null,0,0,[],[],[],[]])",
       "invalid length 8, expected struct WorkspaceGitOverview with 9 elements"},
      {"[" + info + "]", "invalid length 2, expected struct WorkspaceGitOverview with 9 elements"},
      {"[" + info + R"(,null,0,0,[],[],null,[],[]])", "invalid type: null, expected a sequence"},
      {"[" + info + R"(,null,0,-1,[],[],[],[],[]])", "invalid value: integer `-1`, expected u32"},
      {R"({"info":)" + info + R"(,"ahead":0})", "missing field `behind`"},
      {R"({"ahead":0})", "missing field `info`"},
  });
  expect_forms<api::WorkspaceGitDiff>({
      {R"({"path":"a","unified":"","binary":true})", R"({"path":"a","unified":"","binary":true})"},
      {R"({"path":"a","unified":"","binary":null})", "invalid type: null, expected a boolean"},
      {R"(["a",""])", "invalid length 2, expected struct WorkspaceGitDiff with 3 elements"},
  });
  expect_forms<api::GitCommitSummary>({
      {R"({"sha":"s","subject":"x","author":"a","committed_at":"2026-01-01T00:00:00Z","ahead":0})",
       "invalid type: integer `0`, expected a boolean"},
      {R"({"sha":"s","subject":"x","author":"a","ahead":false})", "missing field `committed_at`"},
      {R"({"sha":"s","subject":"x","author":"a","committed_at":null,"ahead":false})",
       "invalid type: null, expected an RFC 3339 formatted date and time string"},
  });
  expect_forms<api::GitCommitFile>({
      {R"({"deletions":2,"additions":1,"change":"renamed","path":"a"})",
       R"({"path":"a","change":"renamed","additions":1,"deletions":2})"},
      {R"(["a","Added",1,2])",
       "unknown variant `Added`, expected one of `added`, `modified`, `deleted`, `renamed`, `untracked`, "
       "`conflicted`"},
      {R"(["a","added",1e0,2])", "invalid type: floating point `1.0`, expected u32"},
  });
}

// The failure's position counts bytes of the body, from line 1 and column 1.
TEST(DaemonReplyCases, ReadingRulesWithPositions) {
  struct Case {
    std::string_view body;
    std::string_view message;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {R"({"path":"a"} )", ""},
      {R"({"path":"a"}{"path":"b"})", "trailing characters at line 1 column 13"},
      {R"({"path":"a","x":[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]],"x":1})", ""},
      {R"({"path":"a","path":"a"})", "duplicate field `path` at line 1 column 18"},
      {R"({"path":"a","unified":nul})", "expected ident at line 1 column 26"},
      {R"(["a","u","x"])", "trailing characters at line 1 column 10"},
      {"{\"path\":\"a\",\n  \"unified\":7}", "invalid type: integer `7`, expected a string at line 2 column 13"},
      {R"({"unified":"u"})", "missing field `path` at line 1 column 15"},
      {"{\"unified\":\"x\",\n\"path\":\"\xe4\xb8\x80\xe4\xb8\x80\xe4\xb8\x80\xe4\xb8\x80\x01\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 21"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.body));
    auto read = codec::read_reply<checkpoint::api::FileDiff>(c.body);
    EXPECT_EQ(read ? std::string() : read.error().message(), c.message);
  }
  expect_forms<api::WorkspaceFileEntry>({
      {R"({"name":"a","path":"a","kind":{},"bytes":1})", "expected value"},
      {R"({"name":"a","path":"a","kind":"file","bytes":1,"git":null,"git":"added"})", "duplicate field `git`"},
      {"{\"name\":\"\xff\",\"path\":\"a\",\"kind\":\"file\",\"bytes\":1}", "invalid unicode code point"},
      {"{\"name\":\"a\",\f\"path\":\"a\",\"kind\":\"file\",\"bytes\":1}", "key must be a string"},
      {R"({"name":"a","path":"a","kind":"file","bytes":1,})", "trailing comma"},
      {R"({"name":"a","path":"a","kind":"file","bytes":1.})", "invalid number"},
      {R"({"name":"a","path":"a","kind":"file","bytes":1 "git":null})", "expected `,` or `}`"},
      {R"({"name":"a","path":"a","kind":{"file":null},"bytes":1})",
       R"({"name":"a","path":"a","kind":"file","bytes":1})"},
      {R"({"name":"a","path":"a","kind":3,"bytes":1})", "expected value"},
      {R"({"name":"a","path":"a","kind":null,"bytes":1})", "expected value"},
      {R"({"name":"a","path":"a","kind":{"file":1},"bytes":1})", "invalid type: integer `1`, expected unit"},
      {R"({"name":"a","path":"a","kind":{"file":null,"directory":null},"bytes":1})", "expected value"},
      {R"({"bytes":1,"kind":"file"})", "missing field `name`"},
  });
}

}  // namespace
}  // namespace vantro::engine::daemon_reply_cases_test
