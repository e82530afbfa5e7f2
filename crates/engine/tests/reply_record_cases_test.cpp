// The records a daemon's replies carry, read from reply text as a daemon built apart from this program may write
// them: object and array forms, keys left out, null, repeated or unknown keys, numbers out of their width, and
// the texts of every refusal; and what the writers leave out when they send the same records back.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "api_record_forms.hpp"
#include "vantro/agent/stream_event.hpp"
#include "vantro/agent/usage_counts.hpp"
#include "vantro/checkpoint/api.hpp"
#include "vantro/codec/codec.hpp"
#include "vantro/common/form_json.hpp"
#include "vantro/config/codecs.hpp"
#include "vantro/engine/api/config_records.hpp"
#include "vantro/engine/api/extension_records.hpp"
#include "vantro/engine/api/memory_records.hpp"
#include "vantro/engine/api/session_records.hpp"
#include "vantro/engine/api/task_records.hpp"
#include "vantro/engine/api/tool_records.hpp"
#include "vantro/engine/api/transcript_records.hpp"
#include "vantro/engine/api/workspace_git_records.hpp"
#include "vantro/engine/api/workspace_records.hpp"
#include "vantro/engine/api/turn_records.hpp"
#include "vantro/engine/api/usage_records.hpp"

namespace vantro::engine::reply_record_cases_test {
namespace {

using record_forms::expect_forms;
using record_forms::From;

constexpr std::string_view kEfforts =
    "unknown variant `ultra`, expected one of `minimal`, `low`, `medium`, `high`, `xhigh`, `max`";

TEST(ReplyRecordCases, ToolInfoAndToolStats) {
  const std::string_view tool = R"({"name":"a","description":"b","source":"c","available":true})";
  expect_forms<api::ToolInfo>({
      {tool, tool},
      {R"({"name":"a","description":"b","source":"c","available":true,"runtime_group":null})", tool},
      {R"(["a","b","c",true])", tool},
      {R"(["a","b","c",true,"media"])",
       R"({"name":"a","description":"b","source":"c","available":true,"runtime_group":"media"})"},
      {R"(["a","b","c"])", "invalid length 3, expected struct ToolInfo with 5 elements"},
      {R"({"name":"a","name":"a","description":"b","source":"c","available":true})", "duplicate field `name`"},
      {R"({"x":[1,{"y":null}],"name":"a","description":"b","source":"c","available":true})", tool},
      {R"({"x":[1,{"y":nul}],"name":"a","description":"b","source":"c","available":true})", "expected ident"},
  });
  expect_forms<agent::ToolStats>({
      {R"({"total":1,"succeeded":1,"failed":0,"denied":0,"timed_out":0})", "missing field `cancelled`"},
      {R"({"succeeded":1,"failed":0,"denied":0,"timed_out":0})", "missing field `total`"},
      {R"({"total":4294967296,"succeeded":0,"failed":0,"denied":0,"timed_out":0,"cancelled":0})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"total":-1,"succeeded":0,"failed":0,"denied":0,"timed_out":0,"cancelled":0})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"total":1.0,"succeeded":0,"failed":0,"denied":0,"timed_out":0,"cancelled":0})",
       "invalid type: floating point `1.0`, expected u32"},
      {"[6,1,2,1,1,1]", R"({"total":6,"succeeded":1,"failed":2,"denied":1,"timed_out":1,"cancelled":1})"},
      {"[6,1,2,1,1]", "invalid length 5, expected struct ToolStats with 6 elements"},
  });
}

TEST(ReplyRecordCases, CheckpointTakenAndUnitNames) {
  expect_forms<checkpoint::api::CheckpointTakeResult>({
      {"{}", "{}"},
      {"[]", "{}"},
      {R"({"entry":null,"skipped":["a"]})", R"({"skipped":["a"]})"},
      {R"({"skipped":null})", "invalid type: null, expected a sequence"},
  });
  expect_forms<api::TurnPhase>({
      {R"("Running")", "unknown variant `Running`, expected one of `running`, `awaiting_input`, `ended`"},
      {R"("running ")", "unknown variant `running `, expected one of `running`, `awaiting_input`, `ended`"},
      {R"({"ended":null})", R"("ended")"},
  });
  expect_forms<api::Delivery>({
      {R"({"steer":null})", R"("steer")"},
      {R"({"steer":1})", "invalid type: integer `1`, expected unit"},
      {"{}", "expected value"},
      {"0", "expected value"},
  });
  expect_forms<api::TaskJobSchedule>({
      {R"({"kind":0})", "invalid type: integer `0`, expected variant identifier"},
      {R"({"kind":"Manual"})", "unknown variant `Manual`, expected one of `manual`, `once`, `cron`"},
      {R"({"kind":"manual"} {})", "trailing characters"},
  });
}

TEST(ReplyRecordCases, ModelThinkingDialectAndWiring) {
  const std::string_view supported = R"({"supported":true,"can_disable":false,"budget":false})";
  expect_forms<config::ThinkingCapability>({
      {R"({"supported":true})", supported},
      {"[true]", supported},
      {"{}", "missing field `supported`"},
      {"[]", "invalid length 0, expected struct ThinkingCapability with 4 elements"},
      {"[true,false,[],false,1]", "trailing characters"},
      {R"({"supported":true,"can_disable":null})", "invalid type: null, expected a boolean"},
      {R"({"supported":true,"efforts":null})", "invalid type: null, expected a sequence"},
      {R"({"supported":true,"efforts":["high","ultra"]})", kEfforts},
      {R"({"supported":true,"efforts":[{"high":null}]})",
       R"({"supported":true,"can_disable":false,"efforts":["high"],"budget":false})"},
      {R"({"supported":true,"supported":true})", "duplicate field `supported`"},
      {R"("yes")", R"(invalid type: string "yes", expected struct ThinkingCapability)"},
  });
  const std::string_view bare = R"({"think_tags":false,"usage_fields":{}})";
  expect_forms<config::GenericOpenAiDialect>({
      {"{}", bare},
      {"[]", bare},
      {R"({"thinking_on":null,"reasoning_carrier":null,"other":{}})", bare},
      {R"({"think_tags":null})", "invalid type: null, expected a boolean"},
      {R"({"effort_map":null})", "invalid type: null, expected a map"},
      {R"({"effort_map":{"high":1}})", R"({"think_tags":false,"effort_map":{"high":1},"usage_fields":{}})"},
      {R"({"effort_map":{"ultra":{}}})", kEfforts},
      {R"({"extra_body":{"a":1,"a":2}})", R"({"think_tags":false,"usage_fields":{},"extra_body":{"a":2}})"},
      {"[null,true,null,{},null,null,{},{},1]", "trailing characters"},
  });
  expect_forms<config::Wiring>({
      {"{}", "{}"},
      {"[]", "{}"},
      {R"(["x-api-key"])", R"({"auth_header":"x-api-key"})"},
      {R"({"auth_header":null})", "{}"},
      {R"({"auth_header":"x-api-key","extra":1})",
       "unknown field `extra`, expected one of `auth_header`, `query`, `headers`"},
      {R"({"query":null})", "invalid type: null, expected a map"},
      {R"({"headers":{"h":1}})", "invalid type: integer `1`, expected a string"},
      {"[null,{},{},1]", "trailing characters"},
  });
}

TEST(ReplyRecordCases, SessionSettingsAndExchangeRates) {
  const std::string_view defaults =
      R"({"auto_title":{"enabled":true,"max_chars":30,"source_chars":600},"god_mode":false})";
  expect_forms<config::SessionConfig>({
      {"{}", defaults},
      {"[]", defaults},
      {R"({"auto_title":{"enabled":false}})",
       R"({"auto_title":{"enabled":false,"max_chars":30,"source_chars":600},"god_mode":false})"},
      {R"({"god_mode":true,"extra":1})", "unknown field `extra`, expected `auto_title` or `god_mode`"},
      {R"({"auto_title":null})", "invalid type: null, expected struct AutoTitle"},
      {R"({"god_mode":null})", "invalid type: null, expected a boolean"},
      {"[{},false,1]", "trailing characters"},
  });
  expect_forms<config::ExchangeRate>({
      {R"({"from":"USD","to":"CNY"})", "missing field `rate`"},
      {R"({"rate":7})", "missing field `from`"},
      {R"({"from":"USD","to":"CNY","rate":7})", R"({"from":"USD","to":"CNY","rate":7.0})"},
      {R"(["USD","CNY"])", "invalid length 2, expected struct ExchangeRate with 3 elements"},
      {R"({"from":"USD","to":"CNY","rate":7,"at":1})", "unknown field `at`, expected one of `from`, `to`, `rate`"},
      {R"({"from":"USD","from":"USD","to":"CNY","rate":7})", "duplicate field `from`"},
  });
}

TEST(ReplyRecordCases, ExtensionOriginRuntimeAndCheckpointSettings) {
  const std::string_view origin =
      R"({"repository":null,"git_ref":null,"subpath":null,"local_path":null,"installed_at":"t"})";
  expect_forms<api::ExtensionOrigin>({
      {R"({"installed_at":"t"})", origin},
      {R"({"installed_at":"t","repository":null,"other":[1]})", origin},
      {R"({"repository":"r","git_ref":"g","subpath":"s","local_path":"l"})", "missing field `installed_at`"},
      {R"({"installed_at":null})", "invalid type: null, expected a string"},
      {R"([null,null,null,null,"t"])", origin},
      {R"(["r"])", "invalid length 1, expected struct ExtensionOrigin with 5 elements"},
  });
  const std::string_view ready =
      R"({"install_status":"ready","available_version":null,"installed_version":null,"homepage":null,)"
      R"("source_url":null,"source_sha256":null,"license":null,"download_size_bytes":null,"status_message":null})";
  expect_forms<api::ManagedRuntimeStatus>({
      {R"({"install_status":"ready"})", ready},
      {R"({"install_status":{"ready":null},"download_size_bytes":null})", ready},
      {R"({"install_status":"done"})",
       "unknown variant `done`, expected one of `not_installed`, `downloading`, `ready`, `error`"},
      {R"({"install_status":"ready","download_size_bytes":-1})", "invalid value: integer `-1`, expected u64"},
      {R"(["ready"])", "invalid length 1, expected struct ManagedRuntimeStatus with 9 elements"},
  });
  const std::string_view defaults =
      R"({"enabled":true,"max_file_size_mb":20,"budget_gb":2,"exclude":[],"exclude_dirs":[],"build_dirs":[],)"
      R"("max_build_dir_files":2000,"retention_days":30})";
  expect_forms<config::CheckpointConfig>({
      {"{}", defaults},
      {"[]", defaults},
      {"[false,5]",
       R"({"enabled":false,"max_file_size_mb":5,"budget_gb":2,"exclude":[],"exclude_dirs":[],"build_dirs":[],)"
       R"("max_build_dir_files":2000,"retention_days":30})"},
      {R"({"retention_days":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"budget_gb":2,"budget_gb":2})", "duplicate field `budget_gb`"},
      {R"({"exclude":null})", "invalid type: null, expected a sequence"},
      {R"({"keep":1})",
       "unknown field `keep`, expected one of `enabled`, `max_file_size_mb`, `budget_gb`, `exclude`, `exclude_dirs`, "
       "`build_dirs`, `max_build_dir_files`, `retention_days`"},
  });
  auto longest = codec::read_json<config::CheckpointConfig>(R"({"retention_days":4294967295})");
  ASSERT_TRUE(longest) << longest.error().text();
  EXPECT_EQ(longest->retention_days, 4294967295u);
}

TEST(ReplyRecordCases, SettingsSections) {
  const std::string_view tools =
      R"({"default_shell":"auto","max_result_chars":30000,"timeout_secs":0,)"
      R"("web_search":{"provider":null,"exa_url":null,"parallel_url":null,"timeout_secs":25}})";
  expect_forms<config::ToolsConfig>({
      {"{}", tools},
      {"[]", tools},
      {R"({"web_search":[]})", tools},
      {R"({"web_search":["own"]})",
       R"({"default_shell":"auto","max_result_chars":30000,"timeout_secs":0,)"
       R"("web_search":{"provider":"own","exa_url":null,"parallel_url":null,"timeout_secs":25}})"},
      {R"({"web_search":{"provider":null}})", tools},
      {R"({"web_search":{"timeout_secs":null}})", "invalid type: null, expected u64"},
      {R"({"max_result_chars":18446744073709551615})",
       R"({"default_shell":"auto","max_result_chars":18446744073709551615,"timeout_secs":0,)"
       R"("web_search":{"provider":null,"exa_url":null,"parallel_url":null,"timeout_secs":25}})"},
      {R"({"max_result_chars":-1})", "invalid value: integer `-1`, expected usize"},
      {R"({"web_fetch":{}})",
       "unknown field `web_fetch`, expected one of `default_shell`, `max_result_chars`, `timeout_secs`, `web_search`"},
      {R"({"web_search":{"engine":"x"}})",
       "unknown field `engine`, expected one of `provider`, `exa_url`, `parallel_url`, `timeout_secs`"},
      {R"({"default_shell":"zsh"})",
       "unknown variant `zsh`, expected one of `auto`, `git_bash`, `ps7`, `powershell`, `cmd`, `bash`"},
      {R"({"default_shell":null})", "expected value"},
  });
  expect_forms<config::ContextConfig>({
      {"{}", R"({"compact_ratio":0.8,"tail_turns":4,"overflow_retries":1})"},
      {"[0.5]", R"({"compact_ratio":0.5,"tail_turns":4,"overflow_retries":1})"},
      {R"({"compact_ratio":1})", R"({"compact_ratio":1.0,"tail_turns":4,"overflow_retries":1})"},
      {R"({"compact_ratio":"0.5"})", R"(invalid type: string "0.5", expected f32)"},
      {R"({"tail_turns":1,"tail_turns":1})", "duplicate field `tail_turns`"},
      {R"({"ratio":1})", "unknown field `ratio`, expected one of `compact_ratio`, `tail_turns`, `overflow_retries`"},
  });
  expect_forms<config::LimitsConfig>({
      {"[]", R"({"max_rounds":150,"max_depth":2,"task_wait_secs":60})"},
      {"[10,3]", R"({"max_rounds":10,"max_depth":3,"task_wait_secs":60})"},
      {"[10,3,0,1]", "trailing characters"},
      {R"({"max_rounds":0})", R"({"max_rounds":0,"max_depth":2,"task_wait_secs":60})"},
      {R"({"max_rounds":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"max_rounds":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"max_turns":1})", "unknown field `max_turns`, expected one of `max_rounds`, `max_depth`, `task_wait_secs`"},
  });
}

TEST(ReplyRecordCases, ConfigViewAndRoles) {
  const std::string settings = "[{},{},{},{},{},{},{},{},false]";
  const std::string view = codec::write_json(api::ConfigView{.settings = {.auto_detect_env = false}});
  expect_forms<api::ConfigView>({
      {R"({"providers":[],"settings":)" + settings +
           R"(,"llm_roles":{},"global_path":"","models_path":"","revision":0})",
       view},
      {R"({"providers":[],"default_model":null,"settings":)" + settings +
           R"(,"llm_roles":{},"global_path":"","models_path":"","revision":0,"more":[1]})",
       view},
      {R"({"providers":[],"settings":)" + settings +
           R"(,"llm_roles":{},"global_path":"","models_path":"","warnings":null,"revision":0})",
       "invalid type: null, expected a sequence"},
      {R"([[],null,)" + settings + R"(,{},"","",[],0])", view},
      {R"([[],null,)" + settings + R"(,{},""])", "invalid length 5, expected struct ConfigView with 8 elements"},
      {R"({"providers":[],"settings":)" + settings +
           R"(,"llm_roles":{},"global_path":"","models_path":"","revision":-1})",
       "invalid value: integer `-1`, expected u64"},
  });
  expect_forms<api::SettingsView>({
      {R"({"context":{},"tools":{},"log":{},"checkpoint":{},"worktree":{},"limits":{}})", "missing field `session`"},
      {R"({"session":{},"context":{},"tools":{},"log":{},"checkpoint":{},"worktree":{},"cost":{},"limits":{}})",
       "missing field `auto_detect_env`"},
  });
  const std::string_view empty_role = R"({"models":[],"params":{},"thinking":null})";
  expect_forms<config::RoleSettings>({
      {"{}", empty_role},
      {"[]", "invalid length 2, expected struct RoleSettings with 3 elements"},
      {"[[],{},null]", empty_role},
      {R"({"model":"m"})", "unknown field `model`, expected one of `models`, `params`, `thinking`"},
      {R"({"thinking":"auto"})", "unknown variant `auto`, expected `on` or `off`"},
      {R"({"models":null})", "invalid type: null, expected a sequence"},
  });
  expect_forms<std::map<std::string, config::RoleSettings>>({
      {R"({"b":{},"a":{"models":["x"]},"a":{"models":["y"]}})",
       R"({"a":{"models":["y"],"params":{},"thinking":null},"b":{"models":[],"params":{},"thinking":null}})"},
  });
}

TEST(ReplyRecordCases, LogWorktreeTitleAndCostSections) {
  expect_forms<config::LogConfig>({
      {"{}", R"({"level":"info","to_file":true})"},
      {"[]", R"({"level":"info","to_file":true})"},
      {R"(["debug"])", R"({"level":"debug","to_file":true})"},
      {R"({"colour":"red"})", "unknown field `colour`, expected `level` or `to_file`"},
  });
  expect_forms<config::WorktreeConfig>({
      {"[]", R"({"dir":"../{workspace}-worktrees"})"},
      {R"({"path":"x"})", "unknown field `path`, expected `dir`"},
  });
  expect_forms<config::AutoTitle>({
      {R"({"max_chars":12})", R"({"enabled":true,"max_chars":12,"source_chars":600})"},
      {R"({"max_chars":-1})", "invalid value: integer `-1`, expected usize"},
  });
  expect_forms<config::CostConfig>({
      {R"({"display_currency":"usd"})", R"({"display_currency":"usd","rates":[]})"},
      {"[]", R"({"display_currency":"USD","rates":[]})"},
      {R"(["USD",[],1])", "trailing characters"},
      {R"({"rates":[["USD","CNY"]]})", "invalid length 2, expected struct ExchangeRate with 3 elements"},
  });
}

TEST(ReplyRecordCases, GitStatusWorktreesAndDependencies) {
  const std::string_view none = R"({"is_git":false,"staged":0,"unstaged":0,"untracked":0})";
  expect_forms<api::WorkspaceGitInfo>({
      {none, none},
      {R"({"is_git":false,"branch":null,"staged":0,"unstaged":0,"untracked":0})", none},
      {R"({"is_git":false,"unstaged":0,"untracked":0})", "missing field `staged`"},
      {R"({"is_git":false,"staged":-1,"unstaged":0,"untracked":0})", "invalid value: integer `-1`, expected u32"},
      {"[true]", "invalid length 4, expected struct WorkspaceGitInfo with 7 elements"},
      {"[false,null,null,null,0,0,0]", none},
  });
  expect_forms<api::GitWorktree>({
      {R"({"path":"/w","main":true})", R"({"path":"/w","main":true})"},
      {R"({"path":"/w","branch":null})", "missing field `main`"},
      {R"(["/w"])", "invalid length 2, expected struct GitWorktree with 3 elements"},
  });
  const std::string_view dependency =
      R"({"id":"a","name":"A","required":true,"install_status":"ready","installed_version":null})";
  expect_forms<api::ManagedDependencyStatus>({
      {R"({"id":"a","name":"A","required":true,"install_status":"ready"})", dependency},
      {R"({"id":"a","name":"A","required":true,"install_status":{"ready":null},"installed_version":null})", dependency},
      {R"(["a","A",true,"ready",null])", dependency},
      {R"({"id":"a","name":"A","install_status":"ready"})", "missing field `required`"},
      {R"({"id":"a","name":"A","required":true,"install_status":"installed"})",
       "unknown variant `installed`, expected one of `not_installed`, `downloading`, `ready`, `error`"},
  });
}

// The page sends the same sections inside its configuration edits, read as a command's arguments are.
TEST(ReplyRecordCases, SettingsSectionsFromThePage) {
  const std::string_view tools =
      R"({"default_shell":"auto","max_result_chars":30000,"timeout_secs":0,)"
      R"("web_search":{"provider":null,"exa_url":null,"parallel_url":null,"timeout_secs":25}})";
  const std::string_view ps7 =
      R"({"default_shell":"ps7","max_result_chars":30000,"timeout_secs":0,)"
      R"("web_search":{"provider":null,"exa_url":null,"parallel_url":null,"timeout_secs":25}})";
  const std::string_view shells = "expected one of `auto`, `git_bash`, `ps7`, `powershell`, `cmd`, `bash`";
  expect_forms<config::ToolsConfig>(
      {
          {"[]", tools},
          {"{}", tools},
          {R"({"default_shell":{"ps7":null}})", ps7},
          {R"({"default_shell":{"ps7":1}})", "invalid type: integer `1`, expected unit"},
          {R"({"default_shell":{"ps7":null,"cmd":null}})", "invalid value: map, expected map with a single key"},
          {R"({"default_shell":{}})", "invalid value: map, expected map with a single key"},
          {R"({"default_shell":3})", "invalid type: integer `3`, expected string or map"},
          {R"({"default_shell":null})", "invalid type: null, expected string or map"},
          {R"({"default_shell":"PS7"})", "unknown variant `PS7`, " + std::string(shells)},
          {R"({"timeout":1})",
           "unknown field `timeout`, expected one of `default_shell`, `max_result_chars`, `timeout_secs`, "
           "`web_search`"},
          {"true", "invalid type: boolean `true`, expected struct ToolsConfig"},
      },
      From::page);
  expect_forms<config::LimitsConfig>(
      {
          {"[10]", R"({"max_rounds":10,"max_depth":2,"task_wait_secs":60})"},
          {"[4294967296]", "invalid value: integer `4294967296`, expected u32"},
          {"[-1]", "invalid value: integer `-1`, expected u32"},
          {"[1.5]", "invalid type: floating point `1.5`, expected u32"},
          {R"(["150"])", R"(invalid type: string "150", expected u32)"},
          {"{}", R"({"max_rounds":150,"max_depth":2,"task_wait_secs":60})"},
      },
      From::page);
  expect_forms<config::CheckpointConfig>(
      {
          {"[true,20,2,[],[],[],2000,30,null]", "invalid length 9, expected fewer elements in array"},
      },
      From::page);
  expect_forms<config::ExchangeRate>(
      {
          {"[]", "invalid length 0, expected struct ExchangeRate with 3 elements"},
          {R"(["USD","CNY"])", "invalid length 2, expected struct ExchangeRate with 3 elements"},
          {R"(["USD","CNY",7])", R"({"from":"USD","to":"CNY","rate":7.0})"},
          {R"({"rate":7})", "missing field `from`"},
      },
      From::page);
  const std::string_view main_role = R"({"models":["main"],"params":{},"thinking":null})";
  expect_forms<config::RoleSettings>(
      {
          {"[]", "invalid length 2, expected struct RoleSettings with 3 elements"},
          {R"([["main"]])", "invalid length 2, expected struct RoleSettings with 3 elements"},
          {R"([["main"],{}])", "invalid length 2, expected struct RoleSettings with 3 elements"},
          {R"([["main"],{},null])", main_role},
          {R"({"thinking":true})", "invalid type: boolean `true`, expected string or map"},
          {R"({"models":null})", "invalid type: null, expected a sequence"},
      },
      From::page);
  expect_forms<config::ContextConfig>(
      {
          {R"({"compact_ratio":1})", R"({"compact_ratio":1.0,"tail_turns":4,"overflow_retries":1})"},
          {R"({"tail_turns":2.0})", "invalid type: floating point `2.0`, expected u32"},
          {R"({"tail_turns":-1})", "invalid value: integer `-1`, expected u32"},
      },
      From::page);
  expect_forms<config::SessionConfig>(
      {
          {"[null]", "invalid type: null, expected struct AutoTitle"},
          {R"({"auto_title":null})", "invalid type: null, expected struct AutoTitle"},
      },
      From::page);
  expect_forms<config::CostConfig>({{R"({"display_currency":null})", "invalid type: null, expected a string"}},
                                   From::page);
  expect_forms<config::Pricing>(
      {
          {R"({"input_per_m":1,"output_per_m":2,"tier":"x"})",
           R"({"input_per_m":1.0,"output_per_m":2.0,"currency":"USD"})"},
          {"{}", "missing field `input_per_m`"},
          {R"({"input_per_m":1})", "missing field `output_per_m`"},
      },
      From::page);
  expect_forms<config::GenericOpenAiDialect>(
      {
          {R"({"usage_fields":null})", "invalid type: null, expected struct UsageFieldMap"},
          {R"({"thinking_on":null,"reasoning_carrier":null,"effort_field":null})",
           R"({"think_tags":false,"usage_fields":{}})"},
          {R"({"effort_map":null})", "invalid type: null, expected a map"},
          {R"({"extra_body":null})", "invalid type: null, expected a map"},
          {R"({"usage_fields":{"input_includes_cache":null}})", R"({"think_tags":false,"usage_fields":{}})"},
          {R"({"usage_fields":{"input_includes_cache":false}})",
           R"({"think_tags":false,"usage_fields":{"input_includes_cache":false}})"},
      },
      From::page);
  expect_forms<config::ThinkingCapability>(
      {
          {R"({"can_disable":true,"other":[1]})", "missing field `supported`"},
      },
      From::page);
}

// A remote session's events arrive as buffered values, the "event" of their stream envelope.
TEST(ReplyRecordCases, StreamPayloadsFromBufferedValues) {
  const std::string_view exec_end = R"({"type":"tool_exec_end","call_id":"c1","status":"completed"})";
  const std::string with_exec_end = std::string(exec_end.substr(0, exec_end.size() - 1));
  const std::string all_tags =
      "unknown variant `usage_update`, expected one of `turn_start`, `turn_end`, `round_start`, `round_end`, "
      "`block_start`, `block_delta`, `block_end`, `tool_detected`, `tool_exec_start`, `tool_output_delta`, "
      "`tool_exec_end`, `usage`, `compaction_start`, `compaction_end`, `mailbox_consumed`, `steering_injected`, "
      "`interaction_required`, `interaction_resolved`, `notice`, `error`";
  const std::string_view delta = R"({"type":"block_delta","block_id":"b1","delta":"He"})";
  const std::string_view stderr_chunk = R"({"type":"tool_output_delta","call_id":"c1","stream":"stderr","chunk":"x"})";
  const std::string_view compacted = R"({"type":"compaction_end","replaces":[3,7],"summary":"s"})";
  const std::string_view compacted12 = R"({"type":"compaction_end","replaces":[1,2],"summary":"s"})";
  const std::string_view steered = R"({"type":"steering_injected","entry_id":"e1","submission_id":"s1"})";
  expect_forms<agent::StreamPayload>(
      {
          {delta, delta},
          {R"({"type":"block_delta","block_id":"b1"})", "missing field `delta`"},
          {stderr_chunk, stderr_chunk},
          {R"({"type":"tool_output_delta","call_id":"c1","stream":{"stderr":null},"chunk":"x"})", stderr_chunk},
          {R"({"type":"tool_output_delta","call_id":"c1","stream":"STDERR","chunk":"x"})",
           "unknown variant `STDERR`, expected one of `stdout`, `stderr`, `progress`"},
          {R"({"type":"tool_output_delta","call_id":"c1","stream":{"stderr":1},"chunk":"x"})",
           "invalid type: integer `1`, expected unit"},
          {exec_end, exec_end},
          {with_exec_end + R"(,"duration_ms":-5})", "invalid value: integer `-5`, expected u64"},
          {with_exec_end + R"(,"duration_ms":1.5})", "invalid type: floating point `1.5`, expected u64"},
          {with_exec_end + R"(,"display":null})", "invalid type: null, expected a sequence"},
          {with_exec_end + R"(,"summary":null})", "invalid type: null, expected a string"},
          {R"({"type":"tool_exec_end","call_id":"c1","status":"precheck_failed"})",
           R"({"type":"tool_exec_end","call_id":"c1","status":"precheck_failed"})"},
          {R"({"type":"tool_exec_end","call_id":"c1","status":"failed"})",
           "unknown variant `failed`, expected one of `completed`, `error`, `denied`, `timeout`, `cancelled`, "
           "`precheck_failed`"},
          {R"({"type":"compaction_start"})", "missing field `reason`"},
          {R"({"type":"compaction_start","reason":"manual"})", R"({"type":"compaction_start","reason":"manual"})"},
          {compacted, compacted},
          {R"({"type":"compaction_end","replaces":[3,7],"summary":"s","summary_tokens":null})", compacted},
          {R"({"type":"compaction_end","replaces":[3],"summary":"s"})", "invalid length 1, expected a tuple of size 2"},
          {R"({"type":"compaction_end","replaces":[3,7,9],"summary":"s"})",
           "invalid length 3, expected 2 elements in sequence"},
          {R"({"type":"compaction_end","replaces":[-1,7],"summary":"s"})", "invalid value: integer `-1`, expected u32"},
          {R"({"type":"mailbox_consumed","submission_ids":[],"via":"steer"})",
           R"({"type":"mailbox_consumed","submission_ids":[],"via":"steer"})"},
          {R"({"type":"mailbox_consumed","submission_ids":[],"via":"queue"})",
           "unknown variant `queue`, expected `turn` or `steer`"},
          {R"({"type":"mailbox_consumed","submission_ids":[1],"via":"steer"})",
           "invalid type: integer `1`, expected a string"},
          {steered, steered},
          {R"({"type":"steering_injected","entry_id":"e1","submission_id":"s1","content":null})", steered},
          {R"({"type":"interaction_resolved","interaction_id":"i1"})", "missing field `decision`"},
          {R"({"type":"usage_update"})", all_tags},
          {R"({"type":5,"block_id":"b1","delta":"He"})", delta},
          {R"({"type":20})", "invalid value: integer `20`, expected variant index 0 <= i < 20"},
          {R"(["block_delta","b1","He"])", delta},
          {R"(["compaction_end",[1,2],"s"])", compacted12},
          {R"(["compaction_end",[1,2]])",
           "invalid length 1, expected struct variant StreamPayload::CompactionEnd with 3 elements"},
          {R"(["compaction_start","manual","x"])", "invalid length 2, expected 1 element in sequence"},
      },
      From::buffered);
}

TEST(ReplyRecordCases, SteeringContentOfARemoteEvent) {
  const std::string_view user = R"({"kind":"user","text":"hi"})";
  const std::string_view update = R"({"kind":"task_update","task_id":"t","state":"running"})";
  const std::string child = R"({"kind":"task_update","task_id":"t","state":"running","summary":"s",)"
                            R"("child_session_id":"0190a0b1-c2d3-7e4f-8a9b-0c1d2e3f4a5b"})";
  expect_forms<std::optional<agent::SteeringContent>>(
      {
          {"null", "null"},
          {user, user},
          {R"({"text":"hi","kind":"user"})", user},
          {R"({"text":"hi"})", "missing field `kind`"},
          {"[]", "missing field `kind`"},
          {R"({"kind":"user","kind":"user","text":"hi"})", "duplicate field `kind`"},
          {R"({"kind":"User","text":"hi"})", "unknown variant `User`, expected `user` or `task_update`"},
          {R"({"kind":1,"task_id":"t","state":"running"})", update},
          {R"({"kind":2})", "invalid value: integer `2`, expected variant index 0 <= i < 2"},
          {R"({"kind":null})", "invalid type: null, expected variant identifier"},
          {R"("user")", R"(invalid type: string "user", expected internally tagged enum SteeringContent)"},
          {R"({"kind":"task_update","task_id":"t","state":"running","preview":null,"job_title":null})", update},
          {R"(["task_update","t","running","s","0190a0b1-c2d3-7e4f-8a9b-0c1d2e3f4a5b"])", child},
          {R"({"kind":"task_update","state":"running"})", "missing field `task_id`"},
          {R"({"kind":"task_update","task_id":"t","state":"running","child_session_id":"abc"})",
           R"(malformed SessionId: "abc")"},
      },
      From::buffered);
}

TEST(ReplyRecordCases, TurnCommands) {
  const std::string_view rewind = R"({"command":"rewind","session_id":"s1","keep_through_turn":3})";
  expect_forms<api::Command>(
      {
          {rewind, rewind},
          {R"({"command":"fork","session_id":"s1","keep_through_turn":3})",
           R"({"command":"fork","session_id":"s1","keep_through_turn":3})"},
          {R"({"command":"rewind","keep_through_turn":3})", "missing field `session_id`"},
          {R"({"command":"fork","session_id":"s1"})", "missing field `keep_through_turn`"},
          {R"({"command":"fork"})", "missing field `session_id`"},
          {R"({"command":"rewind","session_id":"s1","keep_through_turn":4294967295})",
           R"({"command":"rewind","session_id":"s1","keep_through_turn":4294967295})"},
          {R"({"command":"rewind","session_id":"s1","keep_through_turn":4294967296})",
           "invalid value: integer `4294967296`, expected u32"},
          {R"({"command":"rewind","session_id":"s1","keep_through_turn":-1})",
           "invalid value: integer `-1`, expected u32"},
          {R"({"command":"rewind","session_id":"s1","keep_through_turn":3.0})",
           "invalid type: floating point `3.0`, expected u32"},
          {R"({"command":"rewind","session_id":"s1","keep_through_turn":"3"})",
           R"(invalid type: string "3", expected u32)"},
          {R"(["rewind","s1",3])", rewind},
          {R"(["rewind","s1"])", "invalid length 1, expected struct variant Command::Rewind with 2 elements"},
          {R"(["cancel_turn"])", "invalid length 0, expected struct variant Command::CancelTurn with 1 element"},
          {R"({"command":"cancel_turn","turn_id":"t1","reason":"late"})",
           R"({"command":"cancel_turn","turn_id":"t1"})"},
          {R"({"command":"compact_context","session_id":null})", "invalid type: null, expected a string"},
          {R"({"command":"answer_interaction","interaction_id":"i1","decision":{"type":"cancelled"}})",
           R"({"command":"answer_interaction","interaction_id":"i1","decision":{"type":"cancelled"}})"},
          {R"({"command":"answer_interaction","interaction_id":"i1"})", "missing field `decision`"},
          {R"({"command":"answer_interaction","decision":{"type":"maybe"}})",
           "unknown variant `maybe`, expected one of `allow`, `deny`, `submitted`, `cancelled`"},
      },
      From::buffered);
}

TEST(ReplyRecordCases, SubmitAcknowledgements) {
  const std::string_view accepted = R"({"status":"accepted","submission_id":"s1"})";
  const std::string_view unsupported =
      R"({"status":"unsupported_input","missing_capabilities":[],"suggested_models":[]})";
  expect_forms<api::SubmitAck>({
      {accepted, accepted},
      {R"({"status":"accepted","submission_id":"s1","started_turn_id":null,"notice":null})", accepted},
      {R"({"status":"accepted","submission_id":"s1","started_turn_id":"t1","notice":"hi"})",
       R"({"status":"accepted","submission_id":"s1","started_turn_id":"t1","notice":"hi"})"},
      {R"({"status":"accepted","started_turn_id":"t1"})", "missing field `submission_id`"},
      {R"({"status":"accepted","submission_id":"s1","notice":5})", "invalid type: integer `5`, expected a string"},
      {R"({"status":"accepted","submission_id":"s1","submission_id":"s2"})", "duplicate field `submission_id`"},
      {R"(["accepted","s1"])", accepted},
      {R"(["accepted","s1","t1"])", R"({"status":"accepted","submission_id":"s1","started_turn_id":"t1"})"},
      {R"(["accepted"])", "invalid length 0, expected struct variant SubmitAck::Accepted with 3 elements"},
      {R"(["accepted","s1",null,null,"x"])", "invalid length 4, expected 3 elements in sequence"},
      {unsupported, unsupported},
      {R"({"status":"unsupported_input","missing_capabilities":["c1"]})", "missing field `suggested_models`"},
      {R"({"status":"unsupported_input","missing_capabilities":["c1"],"suggested_models":null})",
       "invalid type: null, expected a sequence"},
      {R"({"status":"unsupported_input","missing_capabilities":["c1",1],"suggested_models":[]})",
       "invalid type: integer `1`, expected a string"},
      {R"(["unsupported_input",["c1"]])",
       "invalid length 1, expected struct variant SubmitAck::UnsupportedInput with 2 elements"},
  });
}

TEST(ReplyRecordCases, TranscriptBodiesAndParts) {
  const std::string_view reasoning = R"({"type":"reasoning","text":"r"})";
  const std::string_view update = R"({"type":"task_update","task_id":"t","state":"running"})";
  expect_forms<api::TranscriptBody>({
      {reasoning, reasoning},
      {R"({"type":"reasoning","text":"r","truncated":null})", "invalid type: null, expected a boolean"},
      {R"({"type":"tool_result","call_id":"c","name":"read","status":"completed"})", "missing field `summary`"},
      {R"({"type":"tool_result","call_id":"c","name":"read","status":"done","summary":"s"})",
       "unknown variant `done`, expected one of `completed`, `error`, `denied`, `timeout`, `cancelled`, "
       "`precheck_failed`"},
      {R"({"type":"tool_result","call_id":"c","name":"read","status":"completed","summary":"s","duration_ms":-5})",
       "invalid value: integer `-5`, expected u64"},
      {R"({"type":"tool_result","call_id":"c","name":"read","status":"completed","summary":"s","duration_ms":1.5})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"type":"tool_result","call_id":"c","name":"read","status":"completed","summary":"s","display":null})",
       "invalid type: null, expected a sequence"},
      {update, update},
      {R"({"type":"task_update","task_id":"t","state":"running","summary":null,"agent":null,"Task_id":1})", update},
      {R"(["task_update","t","running","s","p"])",
       R"({"type":"task_update","task_id":"t","state":"running","summary":"s","preview":"p"})"},
      {R"(["task_update","t"])",
       "invalid length 1, expected struct variant TranscriptBody::TaskUpdate with 10 elements"},
      {R"({"type":"task_update","task_id":"t","state":"running","child_session_id":"abc"})",
       R"(malformed SessionId: "abc")"},
      {R"({"type":"task_update","task_id":"t"})", "missing field `state`"},
      {R"({"type":"steering","parts":[]})", R"({"type":"steering","parts":[]})"},
      {R"({"type":"steering"})", "missing field `parts`"},
      {R"({"type":"interaction_response","interaction_id":"i"})", "missing field `decision`"},
      {R"({"type":"interaction_response","interaction_id":"i","decision":{}})", "missing field `type`"},
  });
  const std::string_view file = R"({"type":"file","path":"p"})";
  expect_forms<api::TranscriptPart>({
      {file, file},
      {R"(["file","p"])", file},
      {R"({"type":"file","bytes":null,"path":"p"})", file},
      {R"({"type":"file"})", "missing field `path`"},
      {R"({"type":"file","path":"p","bytes":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"type":"file","path":"p","bytes":2.5})", "invalid type: floating point `2.5`, expected u64"},
      {R"({"type":"file","path":"p","degraded":null})", "invalid type: null, expected a boolean"},
      {R"({"type":"file","path":"p","mime":"a","mime":"b"})", "duplicate field `mime`"},
      {R"({"type":"attachment","object_id":"o","display_name":"d","mime":"m"})", "missing field `bytes`"},
      {R"({"type":"attachment","object_id":"o","mime":"m","bytes":1})", "missing field `display_name`"},
      {R"({"type":"attachment","object_id":"o","display_name":"d","mime":"m","bytes":1})",
       R"({"type":"attachment","object_id":"o","display_name":"d","mime":"m","bytes":1})"},
      {R"({"type":"attachment","object_id":"o","display_name":"d","mime":"m","bytes":null})",
       "invalid type: null, expected u64"},
      {R"(["attachment","o","d","m"])",
       "invalid length 3, expected struct variant TranscriptPart::Attachment with 6 elements"},
      {R"(["attachment","o","d","m",1,null,false,1])", "invalid length 7, expected 6 elements in sequence"},
  });
}

TEST(ReplyRecordCases, BlockFinalsOfARemoteEvent) {
  const std::string_view hi = R"({"type":"text","text":"Hi"})";
  expect_forms<agent::BlockFinal>(
      {
          {hi, hi},
          {R"({"type":"reasoning","text":"x","truncated":true})",
           R"({"type":"reasoning","text":"x","truncated":true})"},
          {R"({"type":"text","text":"Hi","truncated":null})", "invalid type: null, expected a boolean"},
          {R"({"type":"text","text":"Hi","truncated":1})", "invalid type: integer `1`, expected a boolean"},
          {R"({"type":"text","truncated":true})", "missing field `text`"},
          {R"({"type":"text","text":"a","text":"b"})", "duplicate field `text`"},
          {R"({"type":"text","text":"Hi","x":1,"x":2})", hi},
          {R"({"type":"text","Text":"a","text":"Hi","extra":[1,2]})", hi},
          {R"({"text":"Hi","type":"text"})", hi},
          {R"({"text":"Hi"})", "missing field `type`"},
          {R"({"type":"text","type":"text","text":"Hi"})", "duplicate field `type`"},
          {R"({"type":"Text","text":"Hi"})",
           "unknown variant `Text`, expected one of `reasoning`, `text`, `tool_call`"},
          {R"({"type":1,"text":"Hi"})", hi},
          {R"({"type":3})", "invalid value: integer `3`, expected variant index 0 <= i < 3"},
          {R"({"type":null})", "invalid type: null, expected variant identifier"},
          {R"("text")", R"(invalid type: string "text", expected internally tagged enum BlockFinal)"},
          {"null", "invalid type: null, expected internally tagged enum BlockFinal"},
          {R"(["text","Hi"])", hi},
          {R"(["text","Hi",true])", R"({"type":"text","text":"Hi","truncated":true})"},
          {R"(["text"])", "invalid length 0, expected struct variant BlockFinal::Text with 2 elements"},
          {R"(["text","Hi",true,1])", "invalid length 3, expected 2 elements in sequence"},
          {"[]", "missing field `type`"},
          {R"({"type":"tool_call","calls":[]})", R"({"type":"tool_call","calls":[]})"},
          {R"({"type":"tool_call"})", "missing field `calls`"},
          {R"({"type":"tool_call","calls":null})", "invalid type: null, expected a sequence"},
          {R"(["tool_call"])", "invalid length 0, expected struct variant BlockFinal::ToolCall with 1 element"},
          {R"(["tool_call",[],[]])", "invalid length 2, expected 1 element in sequence"},
      },
      From::buffered);
}

TEST(ReplyRecordCases, ExtensionMcpAndTaskVariantsFromBufferedValues) {
  const std::string_view network = R"({"kind":"network","server":"a","url":"b"})";
  const std::string_view no_args = R"({"kind":"process","server":"s","command":"c","args":[]})";
  expect_forms<api::ExtensionCapability>(
      {
          {network, network},
          {R"(["network","a","b"])", network},
          {R"({"kind":"network","server":"a"})", "missing field `url`"},
          // A network server also names the secrets it is given, so its array form has three elements.
          {R"(["network","a"])",
           "invalid length 1, expected struct variant ExtensionCapability::Network with 3 elements"},
          {R"({"kind":"network","server":"a","server":"a","url":"b"})", "duplicate field `server`"},
          {R"({"kind":"process","server":"s","command":"c"})", "missing field `args`"},
          {no_args, no_args},
          {R"({"kind":"process","server":"s","command":"c","args":null})", "invalid type: null, expected a sequence"},
          {R"({"kind":"process","server":"s","command":"c","args":[1]})",
           "invalid type: integer `1`, expected a string"},
          {R"({"kind":"process"})", "missing field `server`"},
          {R"({"kind":"agent","Name":"a"})", "missing field `name`"},
      },
      From::buffered);
  expect_forms<api::ExtensionSource>(
      {
          {R"({"kind":"local","path":"/p","more":[{}]})", R"({"kind":"local","path":"/p"})"},
      },
      From::buffered);
  expect_forms<api::SoftwareInstall>({{R"({"kind":"runtime","id":""})", R"({"kind":"runtime","id":""})"}},
                                     From::buffered);
  expect_forms<api::McpRuntimeStatus>(
      {
          {R"({"status":"unavailable","message":"m"})", R"({"status":"unavailable","message":"m"})"},
          {R"({"status":"unavailable"})", "missing field `message`"},
          {R"({"status":"unavailable","Message":"m"})", "missing field `message`"},
          {R"({"status":"unavailable","message":null})", "invalid type: null, expected a string"},
          {R"({"status":"unavailable","message":"m","message":"m"})", "duplicate field `message`"},
      },
      From::buffered);
  expect_forms<api::McpAuthMode>(
      {
          {R"({"kind":"api_key"})", "missing field `header`"},
          {R"({"kind":"api_key","header":"","x":[1]})", R"({"kind":"api_key","header":""})"},
      },
      From::buffered);
  expect_forms<api::McpTransportInput>(
      {
          {R"({"kind":"stdio","command":"a"})", "missing field `args`"},
          {R"(["stdio","a"])", "invalid length 1, expected struct variant McpTransportInput::Stdio with 2 elements"},
          {R"(["stdio","a",["b"]])", R"({"kind":"stdio","command":"a","args":["b"]})"},
      },
      From::buffered);
  const std::string_view process = R"({"kind":"process","program":"a","args":[]})";
  expect_forms<api::TaskJobExecutor>(
      {
          {R"({"kind":"process","program":"a"})", process},
          {R"({"kind":"process","program":"a","args":null})", "invalid type: null, expected a sequence"},
          {R"({"kind":"process","program":"a","cwd":null})", process},
          {R"({"kind":"agent","prompt":"p"})", "missing field `profile`"},
          {R"({"kind":"agent","profile":"a","prompt":"p"})", R"({"kind":"agent","profile":"a","prompt":"p"})"},
          {R"(["process","a"])", process},
          {R"(["process"])", "invalid length 0, expected struct variant TaskJobExecutor::Process with 3 elements"},
          {R"(["process","a",[],null,1])", "invalid length 4, expected 3 elements in sequence"},
          {R"(["agent","a","p",null])", R"({"kind":"agent","profile":"a","prompt":"p"})"},
          {R"(["agent","a"])", "invalid length 1, expected struct variant TaskJobExecutor::Agent with 3 elements"},
          {R"({"kind":"process","program":"a","cwd":null,"cwd":null})", "duplicate field `cwd`"},
      },
      From::buffered);
  expect_forms<api::TaskJobSchedule>({{R"({"kind":"cron","expression":"* * * * *"})", "missing field `timezone`"}},
                                     From::buffered);
  const std::string id = R"({"by":"id","workspace_id":"0190a0b1-c2d3-7e4f-8a9b-0c1d2e3f4a5b"})";
  expect_forms<api::WorkspaceSelector>(
      {
          {id, id},
          {R"({"by":"id","workspace_id":"0190A0B1-C2D3-7E4F-8A9B-0C1D2E3F4A5B"})", id},
          {R"({"by":"id","workspace_id":"abc"})", R"(malformed WorkspaceId: "abc")"},
          {R"({"by":"id","workspace_id":7})", "invalid type: integer `7`, expected a string"},
          {R"({"by":"path","root":"C:\\my dir\\w"})", R"({"by":"path","root":"C:\\my dir\\w"})"},
          {R"({"by":"path","path":"/w"})", "missing field `root`"},
      },
      From::buffered);
}

TEST(ReplyRecordCases, UsageRefsEventsAndToolCallsFromBufferedValues) {
  const std::string_view tokens = R"({"input":120,"output":30})";
  expect_forms<agent::TokenUsage>(
      {
          {tokens, tokens},
          {R"({"input":120,"output":30,"cache_read":null,"reasoning":0})",
           R"({"input":120,"output":30,"reasoning":0})"},
          {"[120,30]", tokens},
          {"[120]", "invalid length 1, expected struct TokenUsage with 5 elements"},
          {"[1,2,3,4,5,6]", "invalid length 6, expected 5 elements in sequence"},
          {R"({"input":-1,"output":0})", "invalid value: integer `-1`, expected u64"},
          {R"({"input":3.0,"output":0})", "invalid type: floating point `3.0`, expected u64"},
      },
      From::buffered);
  expect_forms<agent::ContextUsage>(
      {
          {R"({"window":200000})", R"({"used":null,"window":200000})"},
          {"[null,200000]", R"({"used":null,"window":200000})"},
          {"[200000]", "invalid length 1, expected struct ContextUsage with 2 elements"},
          {"[]", "invalid length 0, expected struct ContextUsage with 2 elements"},
      },
      From::buffered);
  expect_forms<common::CostTotal>(
      {
          {R"({"amount":2,"currency":"USD","source":"estimated"})",
           R"({"amount":2.0,"currency":"USD","source":"estimated"})"},
          {R"({"amount":2,"currency":"USD","source":"estimated","unconverted":null})",
           "invalid type: null, expected a sequence"},
          {R"({"amount":2,"currency":"USD","source":"Estimated"})",
           "unknown variant `Estimated`, expected one of `provider_reported`, `local_pricing`, `estimated`"},
      },
      From::buffered);
  const std::string stats = R"({"total":0,"succeeded":0,"failed":0,"denied":0,"timed_out":0,"cancelled":0})";
  expect_forms<agent::RoundStats>(
      {
          {R"({"tools":)" + stats + R"(,"usage":[1,2],"cost":null,"duration_ms":0})",
           R"({"tools":)" + stats + R"(,"usage":{"input":1,"output":2},"duration_ms":0})"},
          {R"({"tools":)" + stats + R"(,"usage":[1,2],"cost":{"amount":1,"currency":"USD"},"duration_ms":0})",
           "missing field `source`"},
      },
      From::buffered);
  expect_forms<agent::TurnStats>(
      {
          {"[0," + stats + ",[1,2],null,0,0,0,0]",
           R"({"rounds":0,"tools":)" + stats +
               R"(,"usage":{"input":1,"output":2},"duration_ms":0,"interaction_wait_ms":0,"interactions":0,)"
               R"("compactions":0})"},
      },
      From::buffered);
  expect_forms<transcript::DiffStat>(
      {
          {R"({"added":-3,"removed":0})", "invalid value: integer `-3`, expected u32"},
          {R"({"added":0,"removed":0})", R"({"added":0,"removed":0})"},
      },
      From::buffered);
  expect_forms<agent::ModelRef>(
      {
          {R"(["","",""])", R"({"provider_id":"","model_id":"","display_name":""})"},
          {R"(["p","m"])", "invalid length 2, expected struct ModelRef with 3 elements"},
          {R"({"provider_id":"p","model_id":"m","display_name":null})", "invalid type: null, expected a string"},
      },
      From::buffered);
  expect_forms<agent::AgentRef>(
      {
          {R"({"name":"main"})", R"({"name":"main"})"},
          {R"([null,null,"main"])", R"({"name":"main"})"},
          {R"({"agent_id":null,"name":"main","x":{}})", R"({"name":"main"})"},
          {R"({"agent_id":"a","agent_id":"a","name":"main"})", "duplicate field `agent_id`"},
          {R"([null])", "invalid length 2, expected struct AgentRef with 3 elements"},
          {R"([null,null])", "invalid length 2, expected struct AgentRef with 3 elements"},
          {R"([null,null,"main",1])", "invalid length 4, expected 3 elements in sequence"},
      },
      From::buffered);
  const std::string_view event =
      R"({"seq":1,"session_id":"s","turn_id":"t","agent":{"name":"main"},"payload":{"type":"compaction_start","reason":"manual"}})";
  expect_forms<agent::StreamEvent>(
      {
          {R"({"payload":{"type":"compaction_start","reason":"manual"},"agent":{"name":"main"},)"
           R"("turn_id":"t","session_id":"s","seq":1})",
           event},
          {R"([1,"s","t",{"name":"main"},{"type":"compaction_start","reason":"manual"}])", event},
          {R"({"seq":1,"session_id":"s","turn_id":"t"})", "missing field `agent`"},
          {R"({"seq":1,"session_id":"s","turn_id":"t","agent":null})", "invalid type: null, expected struct AgentRef"},
          {R"({"seq":-1})", "invalid value: integer `-1`, expected u64"},
          {R"({"seq":"1"})", R"(invalid type: string "1", expected u64)"},
          {R"([1,"s","t",{"name":"main"}])", "invalid length 4, expected struct StreamEvent with 5 elements"},
          {R"({"Seq":1,"session_id":"s","turn_id":"t","agent":{"name":"main"},"payload":{"type":"compaction_start",)"
           R"("reason":"manual"}})",
           "missing field `seq`"},
      },
      From::buffered);
  const std::string_view calls = R"({"type":"tool_call","calls":[{"call_id":"c","name":"read","args":"{\"a\":1}"}]})";
  expect_forms<agent::BlockFinal>(
      {
          {calls, calls},
          {R"({"type":"tool_call","calls":[{"call_id":"c","name":"read","args":{"a":1}}]})",
           "invalid type: map, expected a string"},
          {R"({"type":"tool_call","calls":[{"name":"read","args":"{}"}]})", "missing field `call_id`"},
          {R"({"type":"tool_call","calls":[["c","read"]]})",
           "invalid length 2, expected struct UiToolCall with 3 elements"},
      },
      From::buffered);
}

TEST(ReplyRecordCases, WorkspaceRequestsFromThePage) {
  const std::string_view path = R"({"by":"path","root":"/w"})";
  expect_forms<api::WorkspaceSelector>(
      {
          {path, path},
          {R"(["path","/w"])", path},
          {R"({"by":"name","root":"/w"})", "unknown variant `name`, expected `id` or `path`"},
          {R"({"root":"/w"})", "missing field `by`"},
          {R"({"by":"id","workspace_id":"w1"})", R"(malformed WorkspaceId: "w1")"},
      },
      From::page);
  expect_forms<api::WorkspaceFileListReq>(
      {
          {R"([{"by":"path","root":"/w"}])", R"({"workspace":{"by":"path","root":"/w"},"path":""})"},
          {R"([{"by":"path","root":"/w"},null])", "invalid type: null, expected a string"},
      },
      From::page);
  expect_forms<api::WorkspaceFileSearchReq>(
      {{R"([{"by":"path","root":"/w"}])", R"({"workspace":{"by":"path","root":"/w"},"query":""})"}}, From::page);
  expect_forms<api::WorkspaceGitBranchReq>(
      {
          {R"([{"by":"path","root":"/w"},"create","b"])",
           R"({"workspace":{"by":"path","root":"/w"},"action":"create","branch":"b"})"},
          {R"([{"by":"path","root":"/w"},"create"])",
           "invalid length 2, expected struct WorkspaceGitBranchReq with 4 elements"},
      },
      From::page);
  const std::string ws = "\"0190a0b1-c2d3-7e4f-8a9b-0c1d2e3f4a5b\"";
  expect_forms<api::WorkspaceUpdateReq>(
      {
          {"[" + ws + "]", "{\"workspace_id\":" + ws + "}"},
          {"{\"workspace_id\":" + ws + R"(,"tools":{"mode":"only"}})", "missing field `tools`"},
          {"{\"workspace_id\":" + ws + R"(,"tools":{"mode":"all","tools":["read"]}})",
           "{\"workspace_id\":" + ws + R"(,"tools":{"mode":"all"}})"},
      },
      From::page);
  expect_forms<api::WorkspaceGitSyncReq>(
      {
          {R"({"workspace":{"by":"path","root":"/w"},"action":{"pull":null}})",
           R"({"workspace":{"by":"path","root":"/w"},"action":"pull"})"},
          {R"({"workspace":{"by":"path","root":"/w"},"action":"merge"})",
           "unknown variant `merge`, expected one of `fetch`, `pull`, `push`"},
      },
      From::page);
  const std::string_view write = R"({"workspace":{"by":"path","root":"/w"},"path":"a","content":"c"})";
  expect_forms<api::WorkspaceFileWriteReq>(
      {
          {R"([{"by":"path","root":"/w"},"a","c"])", write},
          {R"({"workspace":{"by":"path","root":"/w"},"path":"a","content":"c","expected_modified_at":null})", write},
      },
      From::page);
}

TEST(ReplyRecordCases, ControlsFlowStatesAndQuotaWindows) {
  const std::string_view no_options = R"({"control":"multi_select","options":[]})";
  expect_forms<common::Control>({
      {no_options, no_options},
      {R"({"control":"select","default":"a"})", "missing field `options`"},
      {R"(["multi_select"])", "invalid length 0, expected struct variant Control::MultiSelect with 4 elements"},
      {R"(["input"])", R"({"control":"input"})"},
      {R"(["textarea"])", R"({"control":"textarea"})"},
      {R"(["confirm"])", R"({"control":"confirm"})"},
      {R"(["number"])", R"({"control":"number","integer":false})"},
      {R"(["path"])", R"({"control":"path","directory":false,"must_exist":false})"},
      {R"({"control":"textarea","rows":70000})", "invalid value: integer `70000`, expected u16"},
      {R"({"control":"input","max_len":-1})", "invalid value: integer `-1`, expected usize"},
      {R"({"control":"input","max_len":5.0})", "invalid type: floating point `5.0`, expected usize"},
      {R"({"control":"number","min":1,"max":2.5})", R"({"control":"number","min":1.0,"max":2.5,"integer":false})"},
      {R"({"control":"confirm","default":null,"other":1})", R"({"control":"confirm"})"},
      {R"({"control":"path","directory":null})", "invalid type: null, expected a boolean"},
      {R"({"control":"multi_select","options":[],"defaults":null})", "invalid type: null, expected a sequence"},
  });
  expect_forms<api::McpOAuthFlowStatus>({
      {R"({"status":"failed"})", "missing field `message`"},
      {R"({"status":"pending","message":"m"})", R"({"status":"pending"})"},
      {R"(["expired"])", R"({"status":"expired"})"},
      {R"(["expired",1])", "invalid length 1, expected 0 elements in sequence"},
  });
  const std::string_view month =
      R"({"kind":"calendar","period":"month","timezone":"UTC","week_start":"mon","anchor_day":1})";
  expect_forms<config::QuotaWindow>({
      {R"({"kind":"calendar","period":"month"})", month},
      {R"(["calendar","week"])",
       R"({"kind":"calendar","period":"week","timezone":"UTC","week_start":"mon","anchor_day":1})"},
      {R"(["calendar","week","UTC","mon",1,2])", "invalid length 5, expected 4 elements in sequence"},
      {R"({"kind":"rolling"})", "missing field `hours`"},
      {R"({"kind":"rolling","hours":0})", R"({"kind":"rolling","hours":0})"},
      {R"({"kind":"calendar","period":"month","anchor_day":256})", "invalid value: integer `256`, expected u8"},
      {R"({"kind":"calendar","period":"month","anchor_day":-1})", "invalid value: integer `-1`, expected u8"},
      {R"({"kind":"rolling","hours":24.0})", "invalid type: floating point `24.0`, expected u32"},
      {R"({"kind":"calendar","period":"month","timezone":null})", "invalid type: null, expected a string"},
      {R"({"kind":0,"period":"month"})", "invalid type: integer `0`, expected variant identifier"},
  });
}

TEST(ReplyRecordCases, FormsFieldsChoicesAndAnswersFromBufferedValues) {
  const std::string_view bare = R"({"title":"t","fields":[]})";
  expect_forms<common::Form>(
      {
          {bare, bare},
          {R"({"fields":[]})", "missing field `title`"},
          {R"({"title":"t"})", "missing field `fields`"},
          {R"({"title":"t","fields":null})", "invalid type: null, expected a sequence"},
          {R"({"title":"t","message":null,"fields":[]})", bare},
          {R"(["t"])", "invalid length 2, expected struct Form with 5 elements"},
          {R"(["t",null,[]])", bare},
      },
      From::buffered);
  const std::string_view field = R"({"key":"k","label":"l","required":false,"control":{"control":"input"}})";
  expect_forms<common::FormField>(
      {
          {R"({"key":"k","label":"l","control":{"control":"input"}})", field},
          {R"({"key":"k","label":"l","required":null,"control":{"control":"input"}})",
           "invalid type: null, expected a boolean"},
          {R"({"key":"k","label":"l"})", "missing field `control`"},
          {R"(["k","l"])", "invalid length 4, expected struct FormField with 5 elements"},
      },
      From::buffered);
  expect_forms<common::Choice>(
      {
          {R"(["v","l"])", R"({"value":"v","label":"l"})"},
          {R"(["v"])", "invalid length 1, expected struct Choice with 3 elements"},
      },
      From::buffered);
  expect_forms<common::FormAnswer>(
      {
          {R"({"values":{}})", R"({"values":{}})"},
          {"{}", "missing field `values`"},
          {R"({"values":null})", "invalid type: null, expected a map"},
          {R"({"values":[]})", "invalid type: sequence, expected a map"},
          {R"({"values":{"b":{"kind":"bool","value":true},"a":{"kind":"text","value":"x"},"b":{"kind":"bool","value":false}}})",
           R"({"values":{"a":{"kind":"text","value":"x"},"b":{"kind":"bool","value":false}}})"},
          {R"({"values":{"a":"x"}})", R"(invalid type: string "x", expected adjacently tagged enum FieldValue)"},
          {R"({"values":{"a":["text","x",1]}})", "invalid length 3, expected 2 elements in sequence"},
      },
      From::buffered);
}

TEST(ReplyRecordCases, SessionTurnObjectAndTaskRequestsFromThePage) {
  const std::string ws = "0190a0b1-c2d3-7e4f-8a9b-0c1d2e3f4a5b";
  expect_forms<checkpoint::api::RedoReq>(
      {
          {"[true]", R"({"delete_added":true})"},
          {"[true,false,true]", "invalid length 3, expected fewer elements in array"},
      },
      From::page);
  expect_forms<checkpoint::api::TurnDiffReq>(
      {
          {"[\"" + ws + "\",\"" + ws + "\"]", "invalid length 2, expected struct TurnDiffReq with 3 elements"},
          {"[\"" + ws + "\",\"" + ws + "\",\"p\",1]", "invalid length 4, expected fewer elements in array"},
      },
      From::page);
  expect_forms<api::TranscriptReq>({{R"([")" + ws + R"(",null,20])", R"({"session_id":")" + ws + R"(","offset":20})"}},
                                   From::page);
  expect_forms<api::SessionSearchReq>(
      {{"[null]", "invalid length 2, expected struct SessionSearchReq with 4 elements"}}, From::page);
  expect_forms<api::ObjectReadReq>(
      {{R"({"object":"o","start_line":4294967296})", R"({"object":"o","start_line":4294967296})"}}, From::page);
  expect_forms<api::ObjectDataReq>({{"[]", "invalid length 0, expected struct ObjectDataReq with 1 element"}},
                                   From::page);
  expect_forms<api::SessionRenameReq>({{R"({"session_id":"abc","title":"t"})", R"(malformed SessionId: "abc")"}},
                                      From::page);
  expect_forms<api::RuntimeTaskStopReq>({{R"({"workspace_id":")" + ws + R"(","task_id":"any text"})",
                                          R"({"workspace_id":")" + ws + R"(","task_id":"any text"})"}},
                                        From::page);
  expect_forms<api::UsageSummaryReq>(
      {
          {R"([null,null,null,null,null,null])", "invalid type: null, expected i32"},
          {R"({"since":"2025-03-01 08:00:00Z"})", R"({"since":"2025-03-01T08:00:00Z","utc_offset_minutes":0})"},
          {R"({"since":"2025-03-01"})", "premature end of input"},
      },
      From::page);
  expect_forms<api::Submission>(
      {
          {R"(["s",")" + ws + R"(","r",[],"queue"])",
           R"({"submission_id":"s","session_id":")" + ws +
               R"(","client_request_id":"r","parts":[],"delivery":"queue"})"},
          {R"(["s",")" + ws + R"(","r",[]])", "invalid length 4, expected struct Submission with 7 elements"},
      },
      From::page);
}

}  // namespace
}  // namespace vantro::engine::reply_record_cases_test
