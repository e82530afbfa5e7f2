// The wire records as a peer built apart from this program sends and reads them: the array forms it may cut
// short, the keys it may leave out or send as null, the widths of its numbers, what the writers leave out and
// the texts of every refusal. The page's commands are read as its arguments are, the daemon's replies from
// text.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>

#include "api_record_forms.hpp"
#include "vantro/checkpoint/api.hpp"
#include "vantro/codec/codec.hpp"
#include "vantro/common/form_json.hpp"
#include "vantro/engine/api/config_records.hpp"
#include "vantro/engine/api/extension_records.hpp"
#include "vantro/engine/api/memory_records.hpp"
#include "vantro/engine/api/resource_records.hpp"
#include "vantro/engine/api/session_records.hpp"
#include "vantro/engine/api/task_records.hpp"
#include "vantro/engine/api/transcript_records.hpp"
#include "vantro/engine/api/turn_records.hpp"
#include "vantro/engine/api/usage_records.hpp"
#include "vantro/engine/api/workspace_git_records.hpp"
#include "vantro/engine/api/workspace_records.hpp"
#include "vantro/transcript/api_error.hpp"
#include "vantro/transcript/interaction.hpp"

namespace vantro::engine::wire_record_cases_test {
namespace {

using record_forms::expect_forms;
using record_forms::From;

constexpr std::string_view kWs = "0190a0b1-c2d3-7e4f-8a9b-0c1d2e3f4a5b";

std::string with_ws(std::string_view text) {
  std::string out(text);
  for (auto at = out.find("WS"); at != std::string::npos; at = out.find("WS", at)) out.replace(at, 2, kWs);
  return out;
}

TEST(WireRecordCases, ConfigUpdateFromThePage) {
  expect_forms<api::ConfigUpdateReq>(
      {
          {"{}", "{}"},
          {"[]", "{}"},
          {"[null,null,null,null,null,null,null,null,null,true]", R"({"auto_detect_env":true})"},
          {"[null,null,null,null,null,null,null,null,null,null,null,7]", R"({"expected_revision":7})"},
          {"[null,null,null,null,null,null,null,null,null,null,null,null,true]",
           "invalid length 13, expected fewer elements in array"},
          {R"({"limits":null,"auto_detect_env":false})", R"({"auto_detect_env":false})"},
          {R"({"llm_roles":[]})", "invalid type: sequence, expected a map"},
          {R"({"auto_detect_env":1})", "invalid type: integer `1`, expected a boolean"},
          {R"({"expected_revision":1.0})", "invalid type: floating point `1.0`, expected u64"},
          {R"({"default_model":5})", "invalid type: integer `5`, expected a string"},
      },
      From::page);
  // The confirmation of full authorization is a key of the object form only.
  auto confirmed = codec::read_document<api::ConfigUpdateReq>(*codec::parse_json(R"({"confirm_god_mode":true})"),
                                                              codec::Dialect::Arguments);
  ASSERT_TRUE(confirmed) << confirmed.error().text();
  EXPECT_TRUE(confirmed->confirm_god_mode);
}

TEST(WireRecordCases, ProviderEditsFromThePage) {
  expect_forms<api::ConfigRemoveProviderReq>(
      {
          {R"(["openai"])", R"({"provider_id":"openai"})"},
          {R"(["openai",null,null])", R"({"provider_id":"openai"})"},
          {R"(["openai","m",3])", R"({"provider_id":"openai","model_id":"m","expected_revision":3})"},
          {R"(["openai",null,-1])", "invalid value: integer `-1`, expected u64"},
          {R"(["openai",null,null,1])", "invalid length 4, expected fewer elements in array"},
          {"[]", "invalid length 0, expected struct ConfigRemoveProviderReq with 3 elements"},
          {R"({"model_id":"m"})", "missing field `provider_id`"},
      },
      From::page);
  const std::string nulls17 = "null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null";
  expect_forms<api::OpenAiCompatibleProviderReq>(
      {
          {R"(["p","u"])", R"({"provider_id":"p","base_url":"u"})"},
          {R"(["p","u",)" + nulls17 + "]", R"({"provider_id":"p","base_url":"u"})"},
          {R"(["p","u",)" + nulls17 + ",1]", "invalid length 20, expected fewer elements in array"},
          {"[]", "invalid length 0, expected struct OpenAiCompatibleProviderReq with 19 elements"},
          {R"(["p"])", "invalid length 1, expected struct OpenAiCompatibleProviderReq with 19 elements"},
          {R"({"provider_id":"p"})", "missing field `base_url`"},
          {R"({"vision":true})", "missing field `provider_id`"},
          {R"({"provider_id":"p","base_url":null})", "invalid type: null, expected a string"},
          {R"({"provider_id":"p","base_url":"u","vision":null,"create_scope":{"model":null}})",
           R"({"provider_id":"p","base_url":"u","create_scope":"model"})"},
          {R"({"provider_id":"p","base_url":"u","model_default_params":{"b":1,"a":null}})",
           R"({"provider_id":"p","base_url":"u","model_default_params":{"a":null,"b":1}})"},
          {R"({"provider_id":"p","base_url":"u","context_window":-1})", "invalid value: integer `-1`, expected u64"},
          {R"({"provider_id":"p","base_url":"u","sdk":"openai"})",
           "unknown variant `openai`, expected one of `openai_generic`, `openai_chat`, `openai_responses`, `deepseek`, "
           "`glm`, `dashscope`, `qwen_local`, `openrouter`, `fireworks`, `anthropic`, `gemini`, `bedrock`"},
          {R"({"provider_id":"p","base_url":"u","create_scope":"both"})",
           "unknown variant `both`, expected `provider` or `model`"},
          {R"({"provider_id":"p","base_url":"u","generic":[],"wiring":[]})",
           R"({"provider_id":"p","base_url":"u","generic":{"think_tags":false,"usage_fields":{}},"wiring":{}})"},
          {R"({"provider_id":"p","base_url":"u","wiring":{"auth":"x"}})",
           "unknown field `auth`, expected one of `auth_header`, `query`, `headers`"},
          {R"({"provider_id":"p","base_url":"u","generic":[null,false,null,{},null,null,null]})",
           "invalid type: null, expected struct UsageFieldMap"},
      },
      From::page);
}

TEST(WireRecordCases, UsageAndTaskRequestsFromThePage) {
  expect_forms<api::UsageSummaryReq>(
      {
          {"[]", R"({"utc_offset_minutes":0})"},
          {R"([null,null,"task"])", R"({"session_kind":"task","utc_offset_minutes":0})"},
          {R"([null,null,null,null,null,-300])", R"({"utc_offset_minutes":-300})"},
          {R"([null,null,null,null,null,0,"UTC"])", "invalid length 7, expected fewer elements in array"},
          {R"([null,null,"agent"])", "unknown variant `agent`, expected `chat` or `task`"},
      },
      From::page);
  expect_forms<api::RuntimeTaskListReq>(
      {
          {with_ws(R"(["WS"])"), with_ws(R"({"workspace_id":"WS","stopped_offset":0})")},
          {with_ws(R"({"workspace_id":"WS","stopped_limit":null})"),
           with_ws(R"({"workspace_id":"WS","stopped_offset":0})")},
          {with_ws(R"(["WS",2,5])"), with_ws(R"({"workspace_id":"WS","stopped_offset":2,"stopped_limit":5})")},
          {with_ws(R"({"workspace_id":"WS","stopped_offset":null})"), "invalid type: null, expected u32"},
          {"[]", "invalid length 0, expected struct RuntimeTaskListReq with 3 elements"},
      },
      From::page);
  const std::string job = R"("title":"t","executor":{"kind":"process","program":"make"},"schedule":{"kind":"manual"})";
  const std::string written = with_ws(R"({"workspace_id":"WS","title":"t","executor":{"kind":"process","program":)"
                                      R"("make","args":[]},"schedule":{"kind":"manual"},"enabled":true,)"
                                      R"("concurrency_policy":"forbid"})");
  expect_forms<api::TaskJobCreateReq>(
      {
          {with_ws(R"({"workspace_id":"WS",)" + job + R"(,"concurrency_policy":"forbid"})"), written},
          {with_ws(R"({"workspace_id":"WS",)" + job + "}"), "missing field `concurrency_policy`"},
          {with_ws(R"(["WS",null,"t",["process","make"],["manual"],null,"forbid"])"),
           "invalid type: null, expected a boolean"},
          {with_ws(R"(["WS",null,"t",["process","make"],["manual"]])"),
           "invalid length 6, expected struct TaskJobCreateReq with 7 elements"},
          {with_ws(R"(["WS"])"), "invalid length 2, expected struct TaskJobCreateReq with 7 elements"},
          {with_ws(R"({"workspace_id":"WS",)" + job + R"(,"concurrency_policy":"Allow"})"),
           "unknown variant `Allow`, expected one of `allow`, `forbid`, `replace`"},
      },
      From::page);
}

TEST(WireRecordCases, ManagedResourceRequestsFromThePage) {
  expect_forms<api::ManagedResourceListReq>(
      {
          {"{}", R"({"workspace_id":null,"kind":null})"},
          {"[null,null]", R"({"workspace_id":null,"kind":null})"},
          {"[]", "invalid length 0, expected struct ManagedResourceListReq with 2 elements"},
          {"[null]", "invalid length 1, expected struct ManagedResourceListReq with 2 elements"},
      },
      From::page);
  const std::string nine = R"([null,"db","database","postgres","test",{},[],[],true)";
  expect_forms<api::ManagedResourceUpsertReq>(
      {
          {nine + ",null,null]", R"({"resource_id":null,"label":"db","kind":"database","provider":"postgres",)"
                                 R"("environment":"test","config":{},"capabilities":[],"workspace_ids":[],)"
                                 R"("enabled":true,"secret":null,"credential_ref":null})"},
          {nine + "]", "invalid length 9, expected struct ManagedResourceUpsertReq with 11 elements"},
          {R"({"label":"db","kind":"database","provider":"p","environment":"test","config":null,)"
           R"("capabilities":[],"workspace_ids":[],"enabled":true})",
           R"({"resource_id":null,"label":"db","kind":"database","provider":"p","environment":"test","config":null,)"
           R"("capabilities":[],"workspace_ids":[],"enabled":true,"secret":null,"credential_ref":null})"},
          {R"([null,"db","database","p","test",{},[5],[],true,null,null])",
           "invalid type: integer `5`, expected a string"},
          {R"([null,"db","disk","p","test",{},[],[],true,null,null])",
           "unknown variant `disk`, expected one of `database`, `object_storage`, `cloud_account`"},
          {R"([null,"db","database","p","prod",{},[],[],true,null,null])",
           "unknown variant `prod`, expected one of `development`, `test`, `staging`, `production`"},
          {R"([null,"db","database","p","test",{},"x",[],true,null,null])",
           "invalid type: string \"x\", expected a sequence"},
          {R"([null,"db","database","p","test",{},[],[],null,null,null])", "invalid type: null, expected a boolean"},
          {R"({"label":"db","kind":"database","provider":"p","environment":"test","config":{}})",
           "missing field `capabilities`"},
      },
      From::page);
  expect_forms<api::ManagedResourceDeleteReq>(
      {
          {"[]", "invalid length 0, expected struct ManagedResourceDeleteReq with 1 element"},
          {R"(["x"])", R"(malformed ResourceId: "x")"},
      },
      From::page);
}

TEST(WireRecordCases, CheckpointRequestsFromThePage) {
  using namespace checkpoint::api;
  expect_forms<CheckpointListReq>(
      {
          {with_ws(R"(["WS"])"), with_ws(R"({"workspace_id":"WS"})")},
          {with_ws(R"({"workspace_id":"WS","limit":20,"all_branches":true,"turn_level_only":false})"),
           with_ws(R"({"workspace_id":"WS","all_branches":true,"limit":20})")},
          {with_ws(R"({"workspace_id":"WS","limit":0,"offset":null})"), with_ws(R"({"workspace_id":"WS","limit":0})")},
          {with_ws(R"({"workspace_id":"WS","offset":-1})"), "invalid value: integer `-1`, expected u32"},
          {with_ws(R"({"workspace_id":"WS","limit":4294967296})"), "invalid value: integer `4294967296`, expected u32"},
          {with_ws(R"({"workspace_id":"WS","all_branches":null})"), "invalid type: null, expected a boolean"},
          {"[]", "invalid length 0, expected struct CheckpointListReq with 5 elements"},
      },
      From::page);
  expect_forms<CheckpointTakeReq>(
      {
          {with_ws(R"({"workspace_id":"WS","label":null})"), with_ws(R"({"workspace_id":"WS"})")},
          {with_ws(R"({"workspace_id":"WS","label":""})"), with_ws(R"({"workspace_id":"WS","label":""})")},
          {R"({"workspace_id":"abc"})", R"(malformed WorkspaceId: "abc")"},
      },
      From::page);
  expect_forms<CheckpointChangesReq>(
      {
          {with_ws(R"(["WS","c"])"), with_ws(R"({"workspace_id":"WS","checkpoint_id":"c"})")},
          {with_ws(R"(["WS","c","live"])"), with_ws(R"({"workspace_id":"WS","checkpoint_id":"c","reference":"live"})")},
          {with_ws(R"(["WS","c","previous"])"), with_ws(R"({"workspace_id":"WS","checkpoint_id":"c"})")},
          {with_ws(R"(["WS","c","Live"])"), "unknown variant `Live`, expected `previous` or `live`"},
          {with_ws(R"(["WS","c",null])"), "invalid type: null, expected string or map"},
          {with_ws(R"(["WS"])"), "invalid length 1, expected struct CheckpointChangesReq with 3 elements"},
      },
      From::page);
  expect_forms<CheckpointDiffReq>(
      {
          {with_ws(R"({"workspace_id":"WS"})"), "missing field `checkpoint_id`"},
          {with_ws(R"(["WS","c","a.txt"])"), with_ws(R"({"workspace_id":"WS","checkpoint_id":"c","path":"a.txt"})")},
      },
      From::page);
  expect_forms<CheckpointRestoreReq>(
      {
          {with_ws(R"(["WS",""])"), with_ws(R"({"workspace_id":"WS","checkpoint_id":""})")},
          {with_ws(R"(["WS","c",true])"), with_ws(R"({"workspace_id":"WS","checkpoint_id":"c","delete_added":true})")},
          {with_ws(R"({"workspace_id":"WS","checkpoint_id":"c","delete_added":null})"),
           "invalid type: null, expected a boolean"},
      },
      From::page);
  const std::string revert = with_ws(R"(["WS","WS","a")");
  expect_forms<RevertFileReq>(
      {
          {revert + "]", with_ws(R"({"session_id":"WS","turn_id":"WS","path":"a"})")},
          {revert + ",true]", with_ws(R"({"session_id":"WS","turn_id":"WS","path":"a","force":true})")},
          {revert + ",true,1]", "invalid length 5, expected fewer elements in array"},
          {with_ws(R"({"session_id":"WS","turn_id":"WS","path":"a","Force":true})"),
           with_ws(R"({"session_id":"WS","turn_id":"WS","path":"a"})")},
          {with_ws(R"(["x","WS","a"])"), R"(malformed SessionId: "x")"},
      },
      From::page);
  expect_forms<CheckpointDiffReq>(
      {
          {with_ws(R"(["WS","c","a",{"live":null}])"),
           with_ws(R"({"workspace_id":"WS","checkpoint_id":"c","path":"a","reference":"live"})")},
          {with_ws(R"(["WS","c","a",{"live":1}])"), "invalid type: integer `1`, expected unit"},
          {with_ws(R"({"workspace_id":"WS","checkpoint_id":"c","path":"a","limit":10.5})"),
           with_ws(R"({"workspace_id":"WS","checkpoint_id":"c","path":"a"})")},
      },
      From::page);
  expect_forms<CheckpointListReq>(
      {{with_ws(R"({"workspace_id":"WS","limit":10.5})"), "invalid type: floating point `10.5`, expected u32"}},
      From::page);
  expect_forms<CheckpointRestoreFileReq>(
      {
          {with_ws(R"(["WS","c"])"), "invalid length 2, expected struct CheckpointRestoreFileReq with 3 elements"},
          {with_ws(R"({"workspace_id":"WS","checkpoint_id":"c","path":"a"})"),
           with_ws(R"({"workspace_id":"WS","checkpoint_id":"c","path":"a"})")},
      },
      From::page);
}

TEST(WireRecordCases, SessionAndTurnRequestsFromThePage) {
  expect_forms<api::SessionListReq>(
      {
          {with_ws(R"({"workspace":{"by":"id","workspace_id":"WS"}})"),
           with_ws(R"({"workspace":{"by":"id","workspace_id":"WS"}})")},
          {R"({"include_archived":true})", "missing field `workspace`"},
      },
      From::page);
  expect_forms<api::SessionSearchReq>(
      {
          {R"({"query":"q"})", R"({"query":"q"})"},
          {"{}", "missing field `query`"},
          {"[]", "invalid length 2, expected struct SessionSearchReq with 4 elements"},
          {R"([null,null,"q"])", R"({"query":"q"})"},
      },
      From::page);
  expect_forms<api::TranscriptReq>(
      {
          {with_ws(R"({"session_id":"WS","limit":null})"), with_ws(R"({"session_id":"WS"})")},
          {with_ws(R"({"session_id":"WS","limit":4294967296})"), "invalid value: integer `4294967296`, expected u32"},
          {with_ws(R"({"session_id":"WS","limit":-1})"), "invalid value: integer `-1`, expected u32"},
          {with_ws(R"({"session_id":"WS","limit":2.5})"), "invalid type: floating point `2.5`, expected u32"},
      },
      From::page);
  expect_forms<checkpoint::api::UndoReq>(
      {
          {with_ws(R"({"session_id":"WS","turn_id":"WS","force":null})"), "invalid type: null, expected a boolean"},
          {with_ws(R"({"session_id":"WS","turn_id":"WS"})"), with_ws(R"({"session_id":"WS","turn_id":"WS"})")},
          {with_ws(R"({"session_id":"WS","turn_id":"abc"})"), R"(malformed TurnId: "abc")"},
      },
      From::page);
  expect_forms<checkpoint::api::RedoReq>({{"{}", "{}"}, {"[]", "{}"}}, From::page);
  expect_forms<api::SessionRenameReq>(
      {{with_ws(R"({"session_id":"WS","title":"t","extra":[1]})"), with_ws(R"({"session_id":"WS","title":"t"})")}},
      From::page);
  expect_forms<api::ThinkingIntent>(
      {
          {R"({"mode":"on","budget_tokens":0})", R"({"mode":"on","budget_tokens":0})"},
          {R"({"effort":"high"})", "missing field `mode`"},
          {R"(["on"])", R"({"mode":"on"})"},
          {"[]", "invalid length 0, expected struct ThinkingIntent with 3 elements"},
      },
      From::page);
  const std::string head = R"("submission_id":"s","session_id":"abc","client_request_id":"r","parts":[])";
  expect_forms<api::Submission>(
      {
          {"{" + head + R"(,"delivery":"queue","model_ref":null,"thinking":null})",
           "{" + head + R"(,"delivery":"queue"})"},
          {R"({"submission_id":"s","client_request_id":"r","parts":[]})", "missing field `session_id`"},
          {"{" + head + R"(,"delivery":"Steer"})", "unknown variant `Steer`, expected `steer` or `queue`"},
      },
      From::page);
}

TEST(WireRecordCases, ExtensionRequestsFromThePage) {
  expect_forms<api::ExtensionCatalogReq>(
      {
          {"{}", R"({"workspace_root":null})"},
          {R"({"workspace_root":null})", R"({"workspace_root":null})"},
          {"[]", "invalid length 0, expected struct ExtensionCatalogReq with 1 element"},
      },
      From::page);
  expect_forms<api::ExtensionInstallReq>(
      {
          {R"({"source":{"kind":"local","path":"/x"}})", "missing field `accept_capabilities`"},
          {R"({"source":{"kind":"local","path":"/x"},"accept_capabilities":"true"})",
           R"(invalid type: string "true", expected a boolean)"},
      },
      From::page);
  expect_forms<api::McpImportReq>({{R"({"path":"/b"})", "missing field `accept_capabilities`"}}, From::page);
  expect_forms<api::ExtensionSetEnabledReq>({{R"({"enabled":true})", "missing field `kind`"}}, From::page);
  expect_forms<api::ExtensionRemoveReq>(
      {
          {R"({"kind":"skills","id":"a"})",
           "unknown variant `skills`, expected one of `skill`, `plugin`, `mcp`, `runtime`, `group`"},
          {R"({"kind":{"mcp":null},"id":"a"})", R"({"kind":"mcp","id":"a"})"},
      },
      From::page);
  const std::string server = R"("id":"s","transport":{"kind":"http","url":"http://127.0.0.1:1"})";
  expect_forms<api::McpUpsertReq>(
      {
          {"{" + server + R"(,"label":null,"auth":{"kind":"none"}})",
           R"({"id":"s","label":null,"transport":{"kind":"http","url":"http://127.0.0.1:1"},"auth":{"kind":"none"},)"
           R"("credential":null,"oauth_client_secret":null})"},
          {"{" + server + R"(,"auth":{"kind":"bearer"},"credential":5})",
           "invalid type: integer `5`, expected a string"},
          {"{" + server + "}", "missing field `auth`"},
          {"{}", "missing field `id`"},
          {R"(["s",null,{"kind":"stdio","command":"c","args":[]},{"kind":"none"},null])",
           "invalid length 5, expected struct McpUpsertReq with 6 elements"},
      },
      From::page);
  expect_forms<api::McpLogoutReq>({{R"({"id":"s","name":"x"})", R"({"id":"s"})"}}, From::page);
  expect_forms<api::McpOAuthCancelReq>(
      {{R"({"flow_id":1})", "invalid type: integer `1`, expected a string"}, {R"(["f"])", R"({"flow_id":"f"})"}},
      From::page);
}

TEST(WireRecordCases, ManagedResourceReplies) {
  const std::string tail =
      R"("capabilities":[],"workspace_ids":[],"enabled":true,"credential_present":false,"fingerprint":"f",)"
      R"("updated_at":"yesterday"})";
  const std::string whole =
      with_ws(
          R"({"resource_id":"WS","label":"l","kind":"database","provider":"p","environment":"test","config":null,)") +
      tail;
  expect_forms<api::ManagedResource>({
      {whole, whole},
      {with_ws(R"({"resource_id":"WS","label":"l","kind":{"database":null},"provider":"p","environment":"test",)"
               R"("config":null,"secret":"s",)") +
           tail,
       whole},
      {with_ws(R"({"resource_id":"WS","label":"l","kind":"database","provider":"p","environment":"test",)") + tail,
       "missing field `config`"},
      {R"({"resource_id":"abc"})", R"(malformed ResourceId: "abc")"},
      {with_ws(R"({"resource_id":"WS","workspace_ids":["abc"]})"), R"(malformed WorkspaceId: "abc")"},
      {with_ws(R"({"resource_id":"WS","capabilities":null})"), "invalid type: null, expected a sequence"},
      {with_ws(R"({"resource_id":"WS","environment":"prod"})"),
       "unknown variant `prod`, expected one of `development`, `test`, `staging`, `production`"},
      {with_ws(R"(["WS","l","database","p","test",null,[],[],true,false,"f"])"),
       "invalid length 11, expected struct ManagedResource with 12 elements"},
  });
  expect_forms<std::vector<api::ManagedResource>>({
      {"[]", "[]"},
      {"[" + whole.substr(0, whole.find(R"("fingerprint")")) + R"("updated_at":"t"}])", "missing field `fingerprint`"},
  });
}

TEST(WireRecordCases, TaskChangeAndMessageReplies) {
  const std::string task = R"({"task_id":"t","state":"running","kind":"agent","title":"x",)";
  const std::string created = R"("created_at":"2026-01-01T00:00:00Z"})";
  expect_forms<api::RuntimeTask>({
      {task + created, task + created},
      {task + R"("started_at":null,)" + created, task + created},
      {task + R"("created_at":null})", "invalid type: null, expected an RFC 3339 formatted date and time string"},
      {R"(["t","running","agent","x"])", "invalid length 8, expected struct RuntimeTask with 9 elements"},
      {R"(["t","running"])", "invalid length 2, expected struct RuntimeTask with 9 elements"},
      {R"(["t","running","agent","x",null,null,null,null,"2026-01-01T00:00:00Z"])", task + created},
      {R"({"task_id":"t","state":"paused"})",
       "unknown variant `paused`, expected one of `queued`, `running`, `needs_input`, `succeeded`, `failed`, "
       "`cancelled`, `interrupted`"},
  });
  expect_forms<checkpoint::api::ChangedFile>({
      {R"({"path":"a","change":"added"})", R"({"path":"a","change":"added"})"},
      {R"(["a","added"])", R"({"path":"a","change":"added"})"},
      {R"(["a"])", "invalid length 1, expected struct ChangedFile with 6 elements"},
      {R"({"path":"a","change":"added","added_lines":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"path":"a","change":"renamed"})",
       "unknown variant `renamed`, expected one of `added`, `removed`, `modified`, `mode_changed`"},
      {R"({"path":"a","change":"added","uncertain":null})", "invalid type: null, expected a boolean"},
      {R"({"path":"a","change":"added","renamed_from":null})", R"({"path":"a","change":"added"})"},
  });
  expect_forms<api::GitFileChange>({
      {R"({"path":"a","change":"added"})", "missing field `staged`"},
      {R"(["a","added"])", "invalid length 2, expected struct GitFileChange with 3 elements"},
  });
  expect_forms<transcript::LocalizedMessage>({
      {R"({"key":"error.engineNotWired","fallback":"f"})", "missing field `args`"},
      {R"({"key":"k","args":{"n":[1,{"a":null}]},"fallback":"f"})",
       R"({"key":"k","args":{"n":[1,{"a":null}]},"fallback":"f"})"},
      {R"({"key":"k","args":null,"fallback":"f"})", "invalid type: null, expected a map"},
      {R"({"key":"k"})", "missing field `args`"},
      {R"({"fallback":"f"})", "missing field `key`"},
  });
}

TEST(WireRecordCases, MemoryReplies) {
  const std::string whole =
      with_ws(R"({"memory_id":"WS","scope":"global","category":"goal","fact":"f","source_quote":"q","status":"active",)"
              R"("created_at":"2024-05-01T00:00:00Z","updated_at":"2024-05-01T00:00:00Z"})");
  const std::string at = R"("2024-05-01T00:00:00Z")";
  expect_forms<store::MemoryRecord>({
      {whole, whole},
      {with_ws(R"({"memory_id":"WS","scope":{"global":null},"workspace_id":null,"category":"goal","fact":"f",)"
               R"("source_quote":"q","source_session_id":null,"source_turn_id":null,"status":"active",)"
               R"("created_at":"2024-05-01T08:00:00+08:00","updated_at":"2024-05-01 00:00:00Z"})"),
       whole},
      {with_ws(R"(["WS","global",null,"goal","f","q",null,null,"active",)") + at + "," + at + "]", whole},
      {with_ws(R"(["WS","global",null,null,"f","q",null,null,"active",)") + at + "," + at + "]", "expected value"},
      {with_ws(R"(["WS","global"])"), "invalid length 3, expected struct MemoryRecord with 11 elements"},
      {with_ws(R"(["WS","global",null,"goal","f","q"])"),
       "invalid length 8, expected struct MemoryRecord with 11 elements"},
      {with_ws(R"(["WS","global",null,"goal","f","q",null,null,"active",)") + at + "]",
       "invalid length 10, expected struct MemoryRecord with 11 elements"},
      {R"({"memory_id":"abc"})", R"(malformed MemoryId: "abc")"},
      {R"({"memory_id":5})", "invalid type: integer `5`, expected a string"},
      {with_ws(R"({"memory_id":"WS","scope":"Global"})"), "unknown variant `Global`, expected `global` or `workspace`"},
      {with_ws(R"({"memory_id":"WS","created_at":"2024-05-01"})"), "premature end of input"},
  });
  expect_forms<std::optional<store::MemoryRecord>>({{"null", "null"}});
  expect_forms<std::vector<store::MemoryRecord>>({{"[]", "[]"}});
}

TEST(WireRecordCases, McpAndInstallReplies) {
  const std::string begin = R"({"flow_id":"f","authorization_url":"u","redirect_uri":"r","expires_at":"soon"})";
  expect_forms<api::McpOAuthBeginResult>({
      {begin, begin},
      {R"({"flow_id":"f","authorization_url":"u","redirect_uri":"r"})", "missing field `expires_at`"},
  });
  const std::string failed =
      R"({"flow_id":"f","id":"s","status":{"status":"failed","message":"denied"},"expires_at":"t"})";
  expect_forms<api::McpOAuthStatusResult>({
      {failed, failed},
      {R"({"flow_id":"f","id":"s","status":"failed","expires_at":"t"})",
       R"(invalid type: string "failed", expected internally tagged enum McpOAuthFlowStatus)"},
      {R"({"flow_id":"f","id":"s","expires_at":"t"})", "missing field `status`"},
  });
  expect_forms<api::McpImportResult>({
      {R"({"ids":[]})", R"({"ids":[]})"},
      {R"({"ids":null})", "invalid type: null, expected a sequence"},
  });
  expect_forms<api::ExtensionInstallPlan>({
      {R"({"kind":"mcp","name":"n","capabilities":[]})",
       R"({"kind":"mcp","name":"n","description":null,"version":null,"capabilities":[]})"},
      {R"(["mcp","n",null,null,[]])",
       R"({"kind":"mcp","name":"n","description":null,"version":null,"capabilities":[]})"},
      {R"(["mcp","n",null])", "invalid length 3, expected struct ExtensionInstallPlan with 5 elements"},
      {R"({"kind":"theme","name":"n","capabilities":[]})",
       "unknown variant `theme`, expected one of `skill`, `plugin`, `mcp`, `runtime`, `group`"},
  });
}

// What the engine writes of checkpoints leaves out what holds no value, and reads back the same.
TEST(WireRecordCases, CheckpointRecordsWritten) {
  using namespace checkpoint::api;
  expect_forms<CheckpointTimeline>({
      {R"({"entries":[],"total":0,"other_branches":0})", R"({"entries":[],"total":0,"other_branches":0})"},
      {R"({"entries":[],"total":0,"current_branch":"main","other_branches":1})",
       R"({"entries":[],"total":0,"current_branch":"main","other_branches":1})"},
  });
  expect_forms<CheckpointTakeResult>({{"{}", "{}"}, {R"({"entry":null,"skipped":[]})", "{}"}});
  expect_forms<RestoreResult>({
      {R"({"written":[],"deleted":[],"kept":[],"delete_failed":[]})", R"({"written":[],"deleted":[],"kept":[]})"},
      {R"({"written":[],"deleted":[],"kept":[]})", R"({"written":[],"deleted":[],"kept":[]})"},
  });
  expect_forms<UndoStateView>({{R"({"can_redo":false})", R"({"can_redo":false})"}});
  EXPECT_EQ(codec::write_json(CheckpointDiffReq{.checkpoint_id = "c", .path = "a"}),
            R"({"workspace_id":"00000000-0000-0000-0000-000000000000","checkpoint_id":"c","path":"a"})");
  EXPECT_EQ(
      codec::write_json(CheckpointDiffReq{.checkpoint_id = "c", .path = "a", .reference = CheckpointDiffRef::live}),
      R"({"workspace_id":"00000000-0000-0000-0000-000000000000","checkpoint_id":"c","path":"a",)"
      R"("reference":"live"})");
  EXPECT_EQ(
      codec::write_json(UndoReq{}),
      R"({"session_id":"00000000-0000-0000-0000-000000000000","turn_id":"00000000-0000-0000-0000-000000000000"})");
}

TEST(WireRecordCases, RetryHintsFromBufferedValues) {
  expect_forms<transcript::RetryPolicy>(
      {
          {R"({"kind":"after","after_ms":1500})", R"({"kind":"after","after_ms":1500})"},
          {R"({"after_ms":1500,"kind":"after"})", R"({"kind":"after","after_ms":1500})"},
          {R"({"kind":"after"})", "missing field `after_ms`"},
          {R"({"kind":"after","after_ms":-1})", "invalid value: integer `-1`, expected u64"},
          {R"({"kind":"after","after_ms":1.5})", "invalid type: floating point `1.5`, expected u64"},
          {R"({"kind":"after","after_ms":1000.0})", "invalid type: floating point `1000.0`, expected u64"},
          {R"({"kind":"never","x":1})", R"({"kind":"never"})"},
          {R"(["never"])", R"({"kind":"never"})"},
          {R"(["never",1])", "invalid length 1, expected 0 elements in sequence"},
          {R"(["after",250])", R"({"kind":"after","after_ms":250})"},
          {R"(["after"])", "invalid length 0, expected struct variant RetryPolicy::After with 1 element"},
          {R"(["after",1,2])", "invalid length 2, expected 1 element in sequence"},
          {R"({"kind":2,"after_ms":5})", R"({"kind":"after","after_ms":5})"},
          {R"({"kind":3})", "invalid value: integer `3`, expected variant index 0 <= i < 3"},
          {R"({"kind":"After"})", "unknown variant `After`, expected one of `never`, `immediate`, `after`"},
          {"{}", "missing field `kind`"},
          {"[]", "missing field `kind`"},
          {R"({"kind":"never","kind":"never"})", "duplicate field `kind`"},
          {R"("never")", R"(invalid type: string "never", expected internally tagged enum RetryPolicy)"},
      },
      From::buffered);
}

TEST(WireRecordCases, MemoryRequestsFromThePage) {
  expect_forms<api::MemoryAddReq>(
      {
          {R"({"scope":"global","category":"goal","fact":"f","source_quote":"q"})",
           R"({"scope":"global","category":"goal","fact":"f","source_quote":"q"})"},
          {R"({"scope":"global","workspace_id":null,"category":"goal","fact":"f","source_quote":"q"})",
           R"({"scope":"global","category":"goal","fact":"f","source_quote":"q"})"},
          {R"(["global",null,"goal","f","q"])",
           R"({"scope":"global","category":"goal","fact":"f","source_quote":"q"})"},
          {R"(["global",null,"goal","f"])", "invalid length 4, expected struct MemoryAddReq with 7 elements"},
          {R"({"scope":"global","category":"goal","fact":"f"})", "missing field `source_quote`"},
          {R"({"scope":"global","category":"goal","fact":"f","source_quote":null})",
           "invalid type: null, expected a string"},
          {R"({"scope":"team","category":"goal","fact":"f","source_quote":"q"})",
           "unknown variant `team`, expected `global` or `workspace`"},
          {R"({"scope":"global","category":"wish","fact":"f","source_quote":"q"})",
           "unknown variant `wish`, expected one of `preference`, `correction`, `goal`, `reference`"},
          {R"({"scope":"global","workspace_id":"w","category":"goal","fact":"f","source_quote":"q"})",
           R"(malformed WorkspaceId: "w")"},
      },
      From::page);
  expect_forms<api::MemoryListReq>(
      {
          {R"({"scope":"global"})", R"({"scope":"global","include_removed":false})"},
          {with_ws(R"(["workspace","WS"])"),
           with_ws(R"({"scope":"workspace","workspace_id":"WS","include_removed":false})")},
          {R"({"scope":"global","include_removed":null})", "invalid type: null, expected a boolean"},
          {"[]", "invalid length 0, expected struct MemoryListReq with 3 elements"},
          {R"(["global",null,true])", R"({"scope":"global","include_removed":true})"},
          {R"(["global",null,null])", "invalid type: null, expected a boolean"},
      },
      From::page);
  expect_forms<api::MemoryRemoveReq>(
      {
          {with_ws(R"(["WS"])"), with_ws(R"({"memory_id":"WS"})")},
          {with_ws(R"({"memory_id":"WS","source_session_id":null})"), with_ws(R"({"memory_id":"WS"})")},
          {R"({"source_turn_id":null})", "missing field `memory_id`"},
      },
      From::page);
  expect_forms<api::MemoryEditReq>(
      {
          {with_ws(R"(["WS","goal","f","q"])"),
           with_ws(R"({"memory_id":"WS","category":"goal","fact":"f","source_quote":"q"})")},
          {with_ws(R"(["WS","goal"])"), "invalid length 2, expected struct MemoryEditReq with 6 elements"},
          {with_ws(R"(["WS","goal","f","q","x"])"), R"(malformed SessionId: "x")"},
      },
      From::page);
  expect_forms<api::MemoryUndoReq>(
      {
          {R"(["global"])", R"({"scope":"global"})"},
          {"{}", "missing field `scope`"},
      },
      From::page);
}

// What the daemon receives: absent values are left out, never written as null.
TEST(WireRecordCases, RequestsWrittenForTheDaemon) {
  EXPECT_EQ(codec::write_json(api::RuntimeTaskListReq{}),
            R"({"workspace_id":"00000000-0000-0000-0000-000000000000","stopped_offset":0})");
  EXPECT_EQ(codec::write_json(api::UsageSummaryReq{.time_zone = "Asia/Shanghai"}),
            R"({"utc_offset_minutes":0,"time_zone":"Asia/Shanghai"})");
}

TEST(WireRecordCases, ProviderAndModelEntriesWritten) {
  api::ProviderConfig provider{
      .provider_id = "p", .sdk = config::Sdk::OpenAiGeneric, .origin = api::ProviderOrigin::user};
  EXPECT_EQ(codec::write_json(provider), R"({"provider_id":"p","sdk":"openai_generic","models":[],"origin":"user"})");
  provider.wiring.auth_header = "X-Key";
  provider.has_credential = true;
  EXPECT_EQ(codec::write_json(provider),
            R"({"provider_id":"p","sdk":"openai_generic","wiring":{"auth_header":"X-Key"},)"
            R"("models":[],"origin":"user","has_credential":true})");
  EXPECT_EQ(codec::write_json(api::ModelConfig{.model_id = "m", .context_window = 128000}),
            R"({"model_id":"m","context_window":128000,)"
            R"("capabilities":{"thinking":{"supported":false,"can_disable":false,"budget":false}}})");
}

constexpr std::string_view kBareModel =
    R"({"model_id":"m","context_window":1,"capabilities":{"thinking":{"supported":false,"can_disable":false,)"
    R"("budget":false}}})";

TEST(WireRecordCases, ModelEntryReplies) {
  expect_forms<api::ModelConfig>({
      {R"({"model_id":"m","context_window":1})", kBareModel},
      {R"({"model_id":"m","context_window":1,"vision":true,"pricing":null,"tier":null,"sdk":null})", kBareModel},
      {R"(["m",null,null,1])", kBareModel},
      {R"(["m"])", "invalid length 3, expected struct ModelConfig with 13 elements"},
      {R"({"model_id":"m","context_window":1,"capabilities":null})",
       "invalid type: null, expected struct ModelCapabilities"},
      {R"({"model_id":"m","context_window":1,"default_params":null})", "invalid type: null, expected a map"},
      {R"({"model_id":"m","context_window":1,"quotas":null})", "invalid type: null, expected a sequence"},
      {R"({"model_id":"m","context_window":1,"sdk":{"bedrock":null}})",
       R"({"model_id":"m","context_window":1,"capabilities":{"thinking":{"supported":false,"can_disable":false,)"
       R"("budget":false}},"sdk":"bedrock"})"},
      {R"({"model_id":"m","context_window":1,"sdk":{"bedrock":0}})", "invalid type: integer `0`, expected unit"},
  });
  expect_forms<api::ModelCapabilities>({
      {"[]", R"({"thinking":{"supported":false,"can_disable":false,"budget":false}})"},
      {"{}", R"({"thinking":{"supported":false,"can_disable":false,"budget":false}})"},
      {"[true]", R"({"vision":true,"thinking":{"supported":false,"can_disable":false,"budget":false}})"},
  });
  expect_forms<config::UsageFieldMap>({
      {"[]", "{}"},
      {"{}", "{}"},
      {R"(["a"])", R"({"input":"a"})"},
      {"null", "invalid type: null, expected struct UsageFieldMap"},
  });
  const std::string_view quota =
      R"({"label":"q","metric":"requests","window":{"kind":"rolling","hours":168},"limit":10000.0})";
  expect_forms<config::QuotaConfig>({
      {R"({"label":"q","metric":"requests","window":{"kind":"rolling","hours":168},"limit":10000})", quota},
      {R"(["q","requests",null,{"kind":"rolling","hours":168},10000])", quota},
      {R"(["q","requests",null,{"kind":"rolling","hours":168}])",
       "invalid length 4, expected struct QuotaConfig with 7 elements"},
      {R"({"label":"q","metric":"requests","window":{"kind":"rolling","hours":168},"limit":1,"scope":1})",
       "unknown field `scope`, expected one of `label`, `metric`, `currency`, `window`, `limit`, `warn`, `warn_at`"},
  });
  expect_forms<config::Wiring>({{"[]", "{}"}, {R"(["Authorization"])", R"({"auth_header":"Authorization"})"}});
  expect_forms<config::GenericOpenAiDialect>({{"[]", R"({"think_tags":false,"usage_fields":{}})"}});
}

TEST(WireRecordCases, ProviderCatalogReply) {
  expect_forms<api::ProviderCatalog>({
      {"[[]]", R"({"providers":[]})"},
      {R"({"providers":[],"prices":null})", R"({"providers":[]})"},
      {"[]", "invalid length 0, expected struct ProviderCatalog with 2 elements"},
      {R"({"providers":null})", "invalid type: null, expected a sequence"},
      {R"({"providers":[{"provider_id":"a","sdk":"glm"},{"provider_id":"b","sdk":"glm","quotas":[{"label":"q",)"
       R"("metric":"requests","window":{"kind":"rolling","hours":1},"limit":1,"scope":"x"}]}]})",
       "unknown field `scope`, expected one of `label`, `metric`, `currency`, `window`, `limit`, `warn`, `warn_at`"},
  });
  // An entry of the configuration view that lacks the keys a model may leave out no longer fails the view.
  expect_forms<api::ProviderConfig>({
      {R"({"provider_id":"p","sdk":"glm","models":[{"model_id":"m","context_window":1}]})",
       std::string(R"({"provider_id":"p","sdk":"glm","models":[)") + std::string(kBareModel) +
           R"(],"origin":"builtin"})"},
  });
}

TEST(WireRecordCases, UsageReplies) {
  expect_forms<api::TokenUsage>({
      {"[1,2]", R"({"input":1,"output":2})"},
      {"[120,30]", R"({"input":120,"output":30})"},
      {R"({"input":1})", "missing field `output`"},
  });
  const std::string tokens = R"({"input":1,"output":2})";
  const std::string group = R"({"key":"k","calls":1,"sessions":1,"turns":1,"aux_calls":0,"estimated_calls":0,)"
                            R"("tokens":{"input":1,"output":2},"max_input_tokens":5})";
  expect_forms<api::UsageGroup>({
      {R"(["k",null,1,1,1,0,0,[1,2],5])", group},
      {R"(["k"])", "invalid length 2, expected struct UsageGroup with 13 elements"},
      {R"({"key":"k","calls":4294967296,"sessions":1,"turns":1,"aux_calls":0,"estimated_calls":0,"tokens":[1,2],)"
       R"("max_input_tokens":5})",
       "invalid value: integer `4294967296`, expected u32"},
  });
  expect_forms<api::UsageSummary>({
      {"[" + tokens + "]", "invalid length 2, expected struct UsageSummary with 25 elements"},
  });
  const std::string summary_head = R"({"tokens":[1,2],"max_input_tokens":0,"calls":0,"main_calls":0,"aux_calls":0,)"
                                   R"("sessions":0,"turns":0,"estimated_calls":0,)";
  const std::string summary_tail = R"("by_model":[],"by_provider":[],"by_day":[],"by_session":[],"by_workspace":[],)"
                                   R"("by_aux_purpose":[],"by_cost_source":[],"by_tool":[)";
  const std::string stats = R"({"total":4294967296,"succeeded":0,"failed":0,"denied":0,"timed_out":0,"cancelled":0})";
  expect_forms<api::UsageSummary>({
      {summary_head + R"("total_tool_calls":4294967296,"total_tool_duration_ms":0,)" + summary_tail + "]}",
       "invalid value: integer `4294967296`, expected u32"},
      {summary_head + R"("total_tool_calls":0,"total_tool_duration_ms":4294967296,)" + summary_tail +
           R"({"name":"read","stats":)" + stats + R"(,"duration_ms":1}]})",
       "invalid value: integer `4294967296`, expected u32"},
  });
}

TEST(WireRecordCases, TaskLogAndWorkspaceReplies) {
  const std::string log = R"({"task_id":"t","state":"succeeded","kind":"agent","text":"","truncated":false,)"
                          R"("child_session_id":"child-1"})";
  expect_forms<api::RuntimeTaskLog>({{log, log}});
  const std::string head = with_ws(R"({"workspace_id":"WS","root":"/w","name":"w","exists":true,"pinned":false,)");
  expect_forms<api::WorkspaceSummary>({
      {head + R"("sort_order":-1,"session_count":4294967295,"kind":"coding"})",
       head + R"("sort_order":-1,"session_count":4294967295,"kind":"coding"})"},
      {head + R"("sort_order":2147483648,"session_count":0,"kind":"coding"})",
       "invalid value: integer `2147483648`, expected i32"},
      {head + R"("sort_order":0,"session_count":4294967296,"kind":"coding"})",
       "invalid value: integer `4294967296`, expected u32"},
      {head + R"("sort_order":0,"session_count":-1,"kind":"coding"})", "invalid value: integer `-1`, expected u32"},
  });
  expect_forms<api::WorkspaceUpdateReq>(
      {
          {with_ws(R"({"workspace_id":"WS","sort_order":-1})"), with_ws(R"({"workspace_id":"WS","sort_order":-1})")},
          {with_ws(R"({"workspace_id":"WS","sort_order":2147483648})"),
           "invalid value: integer `2147483648`, expected i32"},
      },
      From::page);
}

TEST(WireRecordCases, ToolResultBody) {
  const std::string_view bare = R"({"call_id":"c","name":"read","status":"completed","summary":"s"})";
  expect_forms<api::transcript_body::ToolResult>(
      {
          {bare, bare},
          {R"({"call_id":"c","name":"read","status":"completed","summary":"s","display":[],"duration_ms":0})", bare},
          {R"({"call_id":"c","name":"read","status":"completed","summary":"s","duration_ms":7})",
           R"({"call_id":"c","name":"read","status":"completed","summary":"s","duration_ms":7})"},
          {R"({"call_id":"c","name":"read","status":"completed","summary":"s","duration_ms":null})",
           "invalid type: null, expected u64"},
      },
      From::buffered);
}

// On the page's argument path a union's tag is a name, but a union nested in a union's body (a decision in a
// control command, a value of its submitted form) may be named by its position; in reply text never.
TEST(WireRecordCases, VariantPositionsFromThePage) {
  const std::string answer = R"({"command":"answer_interaction","interaction_id":"i","decision":)";
  const std::string submitted = answer + R"({"type":"submitted","values":{"k":)";
  const std::string choices = submitted + R"({"kind":"choices","value":["x","y"]}}}})";
  expect_forms<api::Command>(
      {
          {submitted + R"(["choices",["x","y"]]}}})", choices},
          {submitted + R"([4,["x","y"]]}}})", choices},
          {submitted + R"([5,"x"]}}})", "invalid value: integer `5`, expected variant index 0 <= i < 5"},
          {submitted + R"([true,"x"]}}})", "invalid type: boolean `true`, expected variant identifier"},
          {submitted + R"({"kind":4,"value":["x"]}}}})", "invalid type: integer `4`, expected string or map"},
          {submitted + R"({"value":3,"kind":"number"}}}})", submitted + R"({"kind":"number","value":3.0}}}})"},
          {submitted + R"({"kind":"bool","value":"yes"}}}})", R"(invalid type: string "yes", expected a boolean)"},
          {answer + R"({"type":1}})", answer + R"({"type":"deny"}})"},
          {answer + R"({"type":4}})", "invalid value: integer `4`, expected variant index 0 <= i < 4"},
          {R"({"command":3,"interaction_id":"i"})", "invalid type: integer `3`, expected variant identifier"},
      },
      From::page);
  expect_forms<transcript::InteractionDecision>(
      {{R"({"type":1})", "invalid type: integer `1`, expected variant identifier"}}, From::page);
  expect_forms<transcript::InteractionDecision>({
      {R"({"type":1})", "invalid type: integer `1`, expected variant identifier"},
  });
}

TEST(WireRecordCases, EffortListsInReplies) {
  expect_forms<config::ThinkingCapability>({
      {R"({"supported":true,"efforts":["xhigh"]})",
       R"({"supported":true,"can_disable":false,"efforts":["xhigh"],"budget":false})"},
      {R"({"supported":true,"efforts":[1]})", "expected value"},
      {R"({"supported":true,"efforts":[{"high":null,"low":null}]})", "expected value"},
      {R"({"supported":true,"efforts":["High"]})",
       "unknown variant `High`, expected one of `minimal`, `low`, `medium`, `high`, `xhigh`, `max`"},
  });
}

}  // namespace
}  // namespace vantro::engine::wire_record_cases_test
