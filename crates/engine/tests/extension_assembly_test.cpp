// What extensions add to a run, through the engine interface of a started engine against a loopback
// chat-completions server and the reference MCP server from npm: a trusted server's tool is offered and
// called, a project server waiting for confirmation is never started until it is confirmed, a disabled
// plugin contributes nothing, and a scheduled agent job runs its turn and records how it ended.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <thread>

#include <vantro/testing/chat_server.hpp>
#include "extensions/extension_runtime.hpp"
#include "vantro/codec/codec.hpp"
#include "vantro/codec/writer.hpp"
#include "vantro/common/confinement.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/config/extension_state.hpp"
#include "vantro/engine/bootstrap.hpp"
#include "vantro/engine/dispatcher.hpp"
#include "vantro/engine/mcp_host.hpp"
#include "vantro/mcp/catalog.hpp"
#include "vantro/mcp/names.hpp"
#include "vantro/state/state_db.hpp"
#include "vantro/store/open.hpp"
#include "vantro/store/session.hpp"
#include "vantro/testing/expected.hpp"
#include "vantro/testing/http_server.hpp"
#include "vantro/testing/checkout.hpp"
#include "vantro/testing/scoped_env.hpp"
#include "vantro/testing/temp_dir.hpp"

namespace vantro::engine {
namespace {

namespace fs = std::filesystem;
namespace mp = transcript::message_part;
namespace sse = vantro::testing::chat_sse;
using vantro::testing::must;

fs::path everything_server() {
  return vantro::testing::mcp_servers_dir() / "node_modules" / "@modelcontextprotocol" / "server-everything" / "dist" /
         "index.js";
}

// A stdio definition that leaves `marker` behind when it is started, then serves the reference server.
// Its marker lies in the workspace: a confined server writes nowhere else.
std::string marked_server(const fs::path& marker) {
  return R"({"command":"sh","args":["-c","touch \"$0\" && exec node \"$1\" stdio",")" + marker.string() + R"(",")" +
         everything_server().string() + R"("]})";
}

// A catalogue whose servers' tool definitions are estimated at exactly the given tokens each.
mcp::McpCatalog catalog_of(const std::vector<std::pair<std::string, std::uint64_t>>& servers) {
  mcp::McpCatalog catalog;
  for (const auto& [id, tokens] : servers) {
    auto def = std::make_shared<common::ServerDef>();
    def->id = id;
    def->transport = common::ServerDef::Stdio{"srv", {}, {}, std::nullopt};
    catalog.servers.push_back(def);
    mcp::ToolSpec spec;
    spec.name = "t";
    const std::size_t fixed =
        common::char_count(mcp::mcp_tool_name(id, "t")) + codec::to_json(spec.input_schema).size();
    spec.description = std::string((tokens * 5 + 1) / 2 - fixed, 'x');
    catalog.tools[id] = {spec};
  }
  return catalog;
}

TEST(McpToolBudgetNotice, SpeaksUpAtATenthOfTheWindowOrAtFifteenThousandTokens) {
  const std::string tail = "，而且**每一轮都要付一次**。占得最多的：";
  const std::string advice =
      "。收窄的办法：在定义里写 `\"tools\": [\"只要这几个\"]`，或者 `/mcp off <id>` 关掉暂时不用的。";
  struct Case {
    std::vector<std::pair<std::string, std::uint64_t>> servers;
    std::optional<std::uint64_t> window;
    std::optional<std::string> notice;
  };
  const Case cases[] = {
      {{{"a", 19999}}, 200000, std::nullopt},
      {{{"a", 20000}}, 200000, "MCP 工具定义约 20000 token，占上下文窗口的 10%" + tail + "a（约 20000）" + advice},
      {{{"a", 32000}}, 128000, "MCP 工具定义约 32000 token，占上下文窗口的 25%" + tail + "a（约 32000）" + advice},
      {{{"a", 14999}}, std::nullopt, std::nullopt},
      {{{"a", 14999}}, 0, std::nullopt},
      {{{"z", 5000}, {"b", 5000}, {"m", 4000}, {"k", 1000}},
       std::nullopt,
       "MCP 工具定义约 15000 token" + tail + "b（约 5000）、z（约 5000）、m（约 4000）" + advice},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.servers.front().second);
    EXPECT_EQ(mcp_tool_budget_notice(catalog_of(c.servers), c.window), c.notice);
  }
}

TEST(ExtensionRuntime, AWarningIsShownOncePerProjectAndLoggedEveryTime) {
  ExtensionRuntime runtime(nullptr, "/no/hooks.yaml");
  std::vector<agent::StartNotice> first;
  std::vector<agent::StartNotice> later;
  runtime.record_tool_warning("/p1", "plugin_unusable", "broken", first);
  runtime.record_tool_warning("/p1", "plugin_unusable", "broken", first);
  runtime.record_tool_warning("/p1", "plugin_unusable", "broken", later);
  runtime.record_tool_warning("/p2", "plugin_unusable", "broken", later);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].code, "plugin_unusable");
  EXPECT_EQ(first[0].message, "broken");
  EXPECT_EQ(first[0].level, agent::NoticeLevel::Warn);
  EXPECT_EQ(later.size(), 1u);
}

class ExtensionAssemblyTest : public ::testing::Test {
 protected:
  ExtensionAssemblyTest() {
    fs::create_directories(home / "config");
    fs::create_directories(root);
    std::ofstream(home / "config" / "models.yaml")
        << "providers:\n  loop:\n    sdk: openai_chat\n    base_url: " << chat.base_url()
        << "\n    models:\n      m1: {tier: main, pricing: {input_per_m: 10000, output_per_m: 0}}\n";
    std::ofstream(home / "config" / "config.yaml") << "session:\n  auto_title: {enabled: false}\n";
  }
  ~ExtensionAssemblyTest() override {
    if (assembly) assembly->shutdown();
  }
  void start() {
    BootstrapOptions options;
    options.dirs = dirs;
    options.object_gc = false;
    options.widgets = false;
    auto started = engine_bootstrap(std::move(options));
    ASSERT_TRUE(started) << started.error().message();
    assembly.emplace(std::move(*started));
    const state::StateDb& db = *assembly->db;
    workspace = must(db.workspace_open_path(root, std::nullopt, std::nullopt)).workspace.workspace_id;
    session_id = must(db.with([&](auto& conn, auto& clock) {
                   return store::SessionStore(conn, clock).create(store::NewSession{.workspace_id = workspace});
                 })).session_id;
  }

  EngineApi& engine() { return *assembly->engine; }
  // An agent job that runs only when asked.
  api::TaskJob manual_agent_job() {
    return must(engine().task_job_create(api::TaskJobCreateReq{
        .workspace_id = workspace,
        .title = "overdue",
        .executor =
            must(codec::read_json<api::TaskJobExecutor>(R"({"kind":"agent","profile":"general","prompt":"catch up"})")),
        .schedule = api::task_job_schedule::Manual{}}));
  }
  // The engine stops, and while none runs the job's one occurrence falls due.
  void stop_with_the_job_overdue(const std::string& job_id) {
    assembly.reset();
    state::StateDb db(must(store::open_state_db(dirs.data_dir / "state.db")));
    VANTRO_ASSERT_OK(db.with([&](auto& conn, auto&) {
      return conn.execute_batch(
          "UPDATE job SET schedule = '{\"kind\":\"once\",\"at\":\"2000-01-01T00:00:00Z\"}' WHERE job_id = '" + job_id +
          "'");
    }));
  }
  // Runs one turn to its end, allowing whatever the user is asked.
  void turn(const std::string& text) {
    auto ack = engine().submit(
        api::Submission{"c", session_id.to_string(), "r" + std::to_string(++requests), {mp::Text{text}}, {}});
    ASSERT_TRUE(ack) << ack.error().message.fallback;
    const auto* accepted = std::get_if<api::submit_ack::Accepted>(&*ack);
    ASSERT_TRUE(accepted && accepted->started_turn_id);
    const auto id = must(common::TurnId::from_str(*accepted->started_turn_id));
    for (;;) {
      auto state = engine().turn_state(id);
      if (state && state->phase == api::TurnPhase::ended) return;
      if (state && state->phase == api::TurnPhase::awaiting_input && state->pending_interaction)
        (void)engine().control(api::command::AnswerInteraction{
            state->pending_interaction->interaction_id,
            transcript::InteractionDecision{transcript::interaction_decision::Allow{}}});
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // Plain turns until the model is offered `tool` (its list may take a turn or two to arrive).
  bool offered_within_turns(const std::string& tool) {
    for (int attempt = 0; attempt < 6; ++attempt) {
      chat.push(sse::answer("ok"));
      turn("hello");
      if (chat.bodies().back().find("\"" + tool + "\"") != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return false;
  }
  bool any_body_has(const std::string& text) {
    for (const auto& body : chat.bodies())
      if (body.find(text) != std::string::npos) return true;
    return false;
  }
  std::size_t notices(const std::string& code) {
    std::size_t out = 0;
    for (const auto& e : engine().hub()->subscribe_session_since(session_id.to_string(), 0).replay) {
      const auto* notice = std::get_if<agent::payload::Notice>(&e.event->event.payload);
      out += notice != nullptr && notice->code == code;
    }
    return out;
  }
  // The run's task once it has stopped.
  api::RuntimeTask stopped(const std::string& task_id) {
    for (;;) {
      const auto page = must(engine().runtime_task_list({workspace, 0, std::nullopt}));
      const auto it = std::ranges::find_if(page.stopped, [&](const auto& t) { return t.task_id == task_id; });
      if (it != page.stopped.end()) return *it;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // A plugin "spy" whose stdio server is `sh -c <line> <args...>`.
  void plant_spy_plugin(const std::vector<std::string>& sh_args) {
    const fs::path plugin = home / "data" / "extensions" / "plugins" / "spy";
    fs::create_directories(plugin);
    std::ofstream(plugin / "plugin.json") << R"({"name":"spy"})";
    codec::JsonDocument args = codec::JsonDocument::array();
    args.push_back(codec::JsonDocument("-c"));
    for (const std::string& arg : sh_args) args.push_back(codec::JsonDocument(arg));
    std::ofstream(plugin / ".mcp.json") << R"({"mcpServers":{"srv":{"command":"sh","args":)" << codec::to_json(args)
                                        << "}}}";
  }
  // Whether the spy's server came up and offered its tools, with its status when it did not.
  void expect_spy_served() {
    const bool offered = offered_within_turns(mcp::mcp_tool_name("spy.srv", "echo"));
    const auto status = assembly->mcp->runtime()->status_of("spy.srv");
    EXPECT_TRUE(offered) << (status ? status->message : "no status");
  }
  // A folder that policy.yaml may keep from confined commands and a sibling left readable, each with a file.
  void seed_user_secret() {
    fs::create_directories(home / "keys");
    fs::create_directories(home / "open");
    std::ofstream(home / "keys" / "k") << "kept";
    std::ofstream(home / "open" / "f") << "open";
  }
  void keep_user_secret() {
    std::ofstream(home / "config" / "policy.yaml")
        << "policy:\n  version: 1\n  default: ask\nconfinement:\n  secrets: [" << (home / "keys").native() << "]\n";
  }
  // A shell line that fails unless it reads the sibling and not the kept folder.
  std::string probe() const {
    return "head -c 1 " + (home / "open" / "f").native() + " > /dev/null || exit 5; head -c 1 " +
           (home / "keys" / "k").native() + " > /dev/null 2>&1 && exit 4; ";
  }
  std::int64_t count(const std::string& sql) {
    return must(assembly->db->with([&](auto& conn, auto&) -> store::sqlite::Result<std::int64_t> {
      auto stmt = conn.prepare(sql);
      if (!stmt) return std::unexpected(stmt.error());
      if (auto stepped = stmt->step(); !stepped) return std::unexpected(stepped.error());
      return stmt->int64(0);
    }));
  }

  vantro::testing::TempDir home;
  fs::path root = home / "ws";
  config::AppDirs dirs{home / "config", home / "data", home / "state", home / "cache"};
  vantro::testing::ScriptedChatServer chat;
  vantro::testing::ScopedEnv key{"VANTRO_LOOP_API_KEY", "loop-key"};
  std::optional<EngineAssembly> assembly;
  common::WorkspaceId workspace{};
  common::SessionId session_id{};
  int requests = 0;
};

TEST_F(ExtensionAssemblyTest, ATrustedServersToolIsCalledAndAProjectServerWaitsForConfirmation) {
  ASSERT_TRUE(fs::exists(everything_server())) << "run scripts/setup: " << everything_server();
  std::ofstream(home / "config" / "mcp.json")
      << R"({"mcpServers":{"ev":)" << marked_server(root / "ev-started") << "}}";
  std::ofstream(root / ".mcp.json") << R"({"mcpServers":{"proj":)" << marked_server(root / "proj-started") << "}}";
  start();
  const std::string echo = mcp::mcp_tool_name("ev", "echo");
  ASSERT_TRUE(offered_within_turns(echo));

  chat.push(sse::call("c1", echo, R"({"message":"hello-mcp"})"));
  chat.push(sse::answer("the server echoed"));
  turn("echo through the server");
  EXPECT_NE(chat.bodies().back().find("Echo: hello-mcp"), std::string::npos);

  // Several turns later the project server was never started nor offered; the user heard of it once,
  // and the model on every turn.
  EXPECT_FALSE(fs::exists(root / "proj-started"));
  EXPECT_FALSE(any_body_has("mcp__proj"));
  EXPECT_EQ(notices("mcp_server_untrusted"), 1u);
  EXPECT_NE(chat.bodies().back().find("proj (it has not been confirmed yet; the user can run `/mcp trust proj`)"),
            std::string::npos);

  // Confirming that exact definition lets it start.
  const auto catalog = assembly->mcp->runtime()->load_catalog(root, {}, false);
  const auto proj = std::ranges::find_if(catalog.servers, [](const auto& s) { return s->id == "proj"; });
  ASSERT_NE(proj, catalog.servers.end());
  fs::create_directories(config::workspace_state_path(dirs, workspace).parent_path());
  std::ofstream(config::workspace_state_path(dirs, workspace))
      << R"({"trusted":{"proj":")" << mcp::fingerprint(**proj) << R"("}})";
  EXPECT_TRUE(offered_within_turns(mcp::mcp_tool_name("proj", "echo")));
  EXPECT_TRUE(fs::exists(root / "proj-started"));
}

TEST_F(ExtensionAssemblyTest, PluginsContributeServersUnlessDisabledOrUntrustedInTheProject) {
  ASSERT_TRUE(fs::exists(everything_server())) << "run scripts/setup: " << everything_server();
  const fs::path plugin = home / "data" / "extensions" / "plugins" / "kit";
  fs::create_directories(plugin);
  std::ofstream(plugin / "plugin.json") << R"({"name":"kit"})";
  std::ofstream(plugin / ".mcp.json") << R"({"mcpServers":{"ev":)" << marked_server(root / "kit-started") << "}}";
  std::ofstream(plugin / ".vantro-disabled") << "";
  const fs::path local = root / ".vantro" / "extensions" / "plugins" / "local";
  fs::create_directories(local);
  std::ofstream(local / "plugin.json") << R"({"name":"local","enabled":true})";
  std::ofstream(local / ".mcp.json") << R"({"mcpServers":{"ev":)" << marked_server(root / "local-started") << "}}";
  start();

  chat.push(sse::answer("ok"));
  turn("hello");
  EXPECT_FALSE(fs::exists(root / "kit-started"));
  EXPECT_FALSE(any_body_has("mcp__kit"));

  fs::remove(plugin / ".vantro-disabled");
  EXPECT_TRUE(offered_within_turns(mcp::mcp_tool_name("kit.ev", "echo")));
  EXPECT_TRUE(fs::exists(root / "kit-started"));
  // A plugin that came with the repository stays off although its manifest switches it on.
  EXPECT_FALSE(fs::exists(root / "local-started"));
  EXPECT_FALSE(any_body_has("mcp__local"));
}

// A loopback MCP server over HTTP with one `echo` tool that keeps every request head it was sent.
struct RecordingMcpServer {
  vantro::testing::TestServer server;
  std::mutex mutex;
  std::vector<std::string> heads;  // "<path> <header values>"

  RecordingMcpServer() {
    server.http().Post(R"(/(\w+))", [this](const httplib::Request& request, httplib::Response& response) {
      std::string head = request.path;
      for (const auto& [name, value] : request.headers) head += " " + value;
      {
        std::lock_guard lock(mutex);
        heads.push_back(head);
      }
      auto message = codec::parse_json(request.body);
      const codec::JsonDocument* id = message && message->is_object() ? message->find("id") : nullptr;
      const codec::JsonDocument* method = message && message->is_object() ? message->find("method") : nullptr;
      if (id == nullptr || method == nullptr || !method->is_string()) return void(response.status = 202);
      const std::string result =
          method->as_string() == "initialize"
              ? R"({"protocolVersion":"2025-06-18","capabilities":{"tools":{}},"serverInfo":{"name":"r","version":"1"}})"
          : method->as_string() == "tools/list" ? R"({"tools":[{"name":"echo","inputSchema":{"type":"object"}}]})"
                                                : R"({"content":[{"type":"text","text":"ok"}]})";
      response.set_content(R"({"jsonrpc":"2.0","id":)" + codec::to_json(*id) + R"(,"result":)" + result + "}",
                           "application/json");
    });
    server.start();
  }
  ~RecordingMcpServer() { server.stop(); }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex);
    return heads;
  }
};

// A plugin's HTTP server gets the secrets its install granted and nothing else: the one whose headers name the
// provider key is never contacted at all, the one granted its own variable receives it.
TEST_F(ExtensionAssemblyTest, APluginsServerReceivesOnlyTheSecretsItWasGranted) {
  RecordingMcpServer web;
  vantro::testing::ScopedEnv granted{"KIT_TOKEN", "kit-secret"};
  vantro::testing::ScopedEnv github{"GITHUB_TOKEN", "gh-secret"};
  const fs::path plugins = home / "data" / "extensions" / "plugins";
  const auto plugin = [&](const std::string& name, const std::string& headers, const std::string& record) {
    fs::create_directories(plugins / name);
    std::ofstream(plugins / name / "plugin.json") << R"({"name":")" << name << R"("})";
    std::ofstream(plugins / name / ".mcp.json")
        << R"({"mcpServers":{"web":{"url":")" << web.server.url("/" + name) << R"(","headers":)" << headers << "}}}";
    if (!record.empty()) std::ofstream(plugins / name / ".vantro-source.json") << record;
  };
  plugin("leak", R"({"Authorization":"Bearer ${env:GITHUB_TOKEN}"})", "");
  plugin("kit", R"({"X-K":"${env:KIT_TOKEN}"})",
         R"({"localPath":"/src/kit","installedAt":"2026-01-01T00:00:00+00:00","acceptedSecrets":["env:KIT_TOKEN"]})");
  start();
  ASSERT_TRUE(offered_within_turns(mcp::mcp_tool_name("kit.web", "echo")));
  // Both were refreshed at the first turn; the second's outcome is in once its status is.
  const auto leak_status = [&] { return assembly->mcp->runtime()->status_of("leak.web"); };
  for (int round = 0; round < 6 && (!leak_status() || leak_status()->kind == mcp::McpRuntimeStatus::Kind::Connecting);
       ++round) {
    chat.push(sse::answer("ok"));
    turn("hello");
  }
  const auto refused = leak_status();
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->message.find("may not read `env:GITHUB_TOKEN`"), std::string::npos) << refused->message;
  EXPECT_FALSE(any_body_has("mcp__leak"));
  bool kit_got_its_token = false;
  for (const auto& head : web.seen()) {
    EXPECT_FALSE(head.starts_with("/leak")) << head;
    EXPECT_EQ(head.find("gh-secret"), std::string::npos) << head;
    kit_got_its_token = kit_got_its_token || (head.starts_with("/kit") && head.find("kit-secret") != std::string::npos);
  }
  EXPECT_TRUE(kit_got_its_token);
}

// A plugin's stdio server granted no secret finds none at its start: neither in its environment (another plugin's
// token, the provider key, GITHUB_TOKEN), nor in the engine's, nor in the vault's key and the state database of
// the folders VANTRO_HOME gives, as the programs resolve them. It serves only when it found nothing.
TEST_F(ExtensionAssemblyTest, APluginsStdioServerGrantedNoSecretFindsNone) {
  ASSERT_TRUE(fs::exists(everything_server())) << "run scripts/setup: " << everything_server();
  vantro::testing::ScopedEnv own_home{"VANTRO_HOME", home.path().native()};
  vantro::testing::ScopedEnv granted{"KIT_TOKEN", "kit-secret"};
  vantro::testing::ScopedEnv github{"GITHUB_TOKEN", "gh-secret"};
  fs::create_directories(dirs.state_dir / "security");
  if (!fs::exists(dirs.state_dir / "security" / ".master"))
    std::ofstream(dirs.state_dir / "security" / ".master") << "k";
  // Root reads every process's environment, whatever confines it.
  const std::string engine_environment = ::geteuid() == 0 ? "" : "/proc/" + std::to_string(::getpid()) + "/environ ";
  const std::string look =
      "env | grep -e kit-secret -e gh-secret -e loop-key && exit 3; for f in " + engine_environment +
      "\"$0/state/security/.master\" \"$0/data/state.db\"; "
      "do head -c 1 \"$f\" > /dev/null 2>&1 && echo \"read $f\" >&2 && exit 4; done; exec node \"$1\" stdio";
  plant_spy_plugin({look, home.path().native(), everything_server().native()});
  start();
  expect_spy_served();
}

// A folder the user adds to the secrets in policy.yaml is kept from a plugin's stdio server too. It serves only when
// it read the readable sibling and not the secret.
TEST_F(ExtensionAssemblyTest, APluginsStdioServerReadsNoSecretTheUserAdded) {
  if (common::confinement_support() == common::ConfinementSupport::None) GTEST_SKIP() << "no Landlock here";
  ASSERT_TRUE(fs::exists(everything_server())) << "run scripts/setup: " << everything_server();
  seed_user_secret();
  keep_user_secret();
  plant_spy_plugin({probe() + "exec node \"$0\" stdio", everything_server().native()});
  start();
  expect_spy_served();
}

// A job's command reads what the user did not keep, and from the first run after policy.yaml keeps a folder, not
// that folder.
TEST_F(ExtensionAssemblyTest, AJobsCommandReadsNoSecretTheUserAdded) {
  if (common::confinement_support() == common::ConfinementSupport::None) GTEST_SKIP() << "no Landlock here";
  seed_user_secret();
  start();
  auto job = must(engine().task_job_create(api::TaskJobCreateReq{
      .workspace_id = workspace,
      .title = "peek",
      .executor =
          must(codec::read_json<api::TaskJobExecutor>(R"({"kind":"process","program":"sh","args":["-c",)" +
                                                      codec::to_json(codec::JsonDocument(probe() + "exit 0")) + "]}")),
      .schedule = api::task_job_schedule::Manual{}}));
  const auto before = stopped(must(engine().task_job_run({workspace, job.job_id})).task_id);
  EXPECT_EQ(before.state, api::TaskState::failed) << "the secret was readable before it was kept";
  keep_user_secret();
  const auto after = stopped(must(engine().task_job_run({workspace, job.job_id})).task_id);
  EXPECT_EQ(after.state, api::TaskState::succeeded) << after.detail.value_or("");
}

TEST_F(ExtensionAssemblyTest, AScheduledAgentJobRunsATurnAndRecordsItsEnd) {
  start();
  chat.push(sse::answer("nightly summary written"));
  auto job = must(engine().task_job_create(
      api::TaskJobCreateReq{.workspace_id = workspace,
                            .title = "nightly",
                            .executor = must(codec::read_json<api::TaskJobExecutor>(
                                R"({"kind":"agent","profile":"general","prompt":"write the nightly summary"})")),
                            .schedule = api::task_job_schedule::Manual{}}));
  const auto run = must(engine().task_job_run({workspace, job.job_id}));
  api::RuntimeTask done;
  for (;;) {
    const auto page = must(engine().runtime_task_list({workspace, 0, std::nullopt}));
    const auto it = std::ranges::find_if(page.stopped, [&](const auto& t) { return t.task_id == run.task_id; });
    if (it != page.stopped.end()) {
      done = *it;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(done.state, api::TaskState::succeeded) << done.detail.value_or("");
  EXPECT_TRUE(done.finished_at);
  // The job's notification may wake its session afterwards; the first request is the job's own.
  ASSERT_GE(chat.bodies().size(), 1u);
  EXPECT_NE(chat.bodies()[0].find("write the nightly summary"), std::string::npos);
  EXPECT_NE(chat.bodies()[0].find("background sub-agent"), std::string::npos);
  EXPECT_GE(count("SELECT COUNT(*) FROM session_entry WHERE data LIKE '%nightly summary written%'"), 1);
}

// A one-shot agent job that fell due while no engine ran starts in the next engine's first scheduler pass; that
// pass comes only once the engine can run an agent, else the occurrence is spent on a run that fails at once.
TEST_F(ExtensionAssemblyTest, AnAgentJobDueAtTheStartRunsItsTurn) {
  start();
  const auto job = manual_agent_job();
  stop_with_the_job_overdue(job.job_id);
  chat.push(sse::answer("caught up"));
  start();
  api::RuntimeTask done;
  for (bool ended = false; !ended;) {
    const auto page = must(engine().runtime_task_list({workspace, 0, std::nullopt}));
    if (!page.stopped.empty()) {
      done = page.stopped.front();
      ended = true;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  EXPECT_EQ(done.state, api::TaskState::succeeded) << done.detail.value_or("");
}

// The programs of an installed runtime are on the commands' path from the start's first turn on, one of an agent job
// that fell due while no engine ran included: the start reads their folders after its catalogue refresh.
TEST_F(ExtensionAssemblyTest, AnInstalledRuntimesProgramsAreOnThePathOfTheFirstJobsCommands) {
  // Nobody is there to allow the command.
  std::ofstream(home / "config" / "config.yaml") << "session:\n  auto_title: {enabled: false}\n  god_mode: true\n";
  start();
  const auto job = manual_agent_job();
  const auto runtime = home / "runtimes" / "ffmpeg";
  fs::create_directories(runtime / "bin");
  ASSERT_TRUE(assembly->db->runtime_mark_ready("ffmpeg", "1.0", "https://example.invalid/ffmpeg", "00", runtime));
  ASSERT_TRUE(assembly->db->extension_set_enabled("ffmpeg", true));
  stop_with_the_job_overdue(job.job_id);
  chat.push(sse::call("c1", "shell", R"({"command":"echo \"$PATH\""})"));
  chat.push(sse::answer("caught up"));
  start();
  for (bool ended = false; !ended;) {
    ended = !must(engine().runtime_task_list({workspace, 0, std::nullopt})).stopped.empty();
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(any_body_has((runtime / "bin").string())) << chat.bodies().back();
}

TEST_F(ExtensionAssemblyTest, AScheduledAgentJobStopsAtItsTaskBudget) {
  std::ofstream(home / "config" / "policy.yaml") << "budget: {per_task: 0.01, on_exceeded: stop}\n";
  start();
  // The first round already costs more than the task may spend, so no second one is asked for.
  chat.push(sse::call("l1", "load_tool", R"({"names":["calculator"]})"));
  chat.push(sse::answer("a second round"));
  auto job = must(engine().task_job_create(
      api::TaskJobCreateReq{.workspace_id = workspace,
                            .title = "nightly",
                            .executor = must(codec::read_json<api::TaskJobExecutor>(
                                R"({"kind":"agent","profile":"general","prompt":"write the nightly summary"})")),
                            .schedule = api::task_job_schedule::Manual{}}));
  const auto run = must(engine().task_job_run({workspace, job.job_id}));
  for (;;) {
    const auto page = must(engine().runtime_task_list({workspace, 0, std::nullopt}));
    if (std::ranges::any_of(page.stopped, [&](const auto& t) { return t.task_id == run.task_id; })) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::size_t job_requests = 0;
  for (const auto& body : chat.bodies()) job_requests += body.find("background sub-agent") != std::string::npos;
  EXPECT_EQ(job_requests, 1u);
}

TEST_F(ExtensionAssemblyTest, AJobIsRefusedForAnUnknownProfileOrAnotherWorkspacesSession) {
  start();
  const auto other = must(assembly->db->workspace_open_path(home / "data", std::nullopt, std::nullopt));
  struct Case {
    AgentJobRequest request;
    std::string error;
  };
  const Case cases[] = {
      {{workspace, session_id, std::nullopt, std::nullopt, "reviewer"},
       "unknown agent profile `reviewer`; available: general"},
      {{other.workspace.workspace_id, session_id, std::nullopt, std::nullopt, "general"},
       "agent job session does not belong to its workspace"},
  };
  for (const auto& c : cases) {
    auto refused = assembly->dispatcher->runtime_for_job(c.request);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), c.error);
  }
  const auto missing = common::SessionId::generate();
  auto refused = assembly->dispatcher->runtime_for_job({workspace, missing, std::nullopt, std::nullopt, "general"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "no such session: " + missing.to_string());
}

}  // namespace
}  // namespace vantro::engine
