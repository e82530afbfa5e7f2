// The local engine answers the configuration, credential, usage, managed-resource and tool operations
// through its services on a real state database in a temporary home, and its own tools work on them.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <fstream>
#include <functional>

#include "scoped_home.hpp"
#include "vantro/codec/codec.hpp"
#include "vantro/codec/document.hpp"
#include "vantro/engine/bootstrap.hpp"
#include "vantro/engine/engine_built_tools.hpp"
#include "vantro/store/session.hpp"
#include "vantro/store/usage.hpp"
#include "vantro/tool_api/tool_context.hpp"
#include "vantro/testing/expected.hpp"
#include "vantro/testing/log_capture.hpp"
#include "vantro/testing/scoped_env.hpp"
#include "vantro/testing/temp_dir.hpp"

using vantro::testing::must;

namespace vantro::engine {
namespace {

namespace fs = std::filesystem;
using vantro::testing::ScopedEnv;

constexpr const char* kModels = R"(providers:
  local:
    sdk: openai_generic
    base_url: http://127.0.0.1:9
    quotas:
      - {label: calls, metric: requests, window: {kind: rolling, hours: 24}, limit: 2, warn: 0.5}
    models:
      m1: {context_window: 1000}
)";

class LocalEngineTest : public ::testing::Test {
 protected:
  LocalEngineTest() {
    fs::create_directories(home.path() / "config");
    std::ofstream(home.path() / "config" / "models.yaml") << kModels;
    BootstrapOptions options;
    options.dirs = config::AppDirs{home / "config", home / "data", home / "state", home / "cache"};
    options.object_gc = false;
    options.widgets = false;
    auto started = engine_bootstrap(std::move(options));
    if (!started) ADD_FAILURE() << started.error().message();
    else assembly.emplace(std::move(*started));
  }
  ~LocalEngineTest() override {
    if (assembly) assembly->shutdown();
  }
  EngineApi& engine() { return *assembly->engine; }

  // A session in the workspace at home/<dir>, with the user's message "please always use tabs" in its turn.
  void open_session(const char* dir, common::WorkspaceId& workspace, tool_api::ToolContext& context) {
    const state::StateDb& db = *assembly->db;
    auto opened = db.workspace_open_path(home / dir, std::nullopt, std::nullopt);
    VANTRO_ASSERT_OK(opened);
    workspace = opened->workspace.workspace_id;
    auto session = db.with([&](auto& conn, auto& clock) {
      return store::SessionStore(conn, clock).create(store::NewSession{.workspace_id = workspace});
    });
    VANTRO_ASSERT_OK(session);
    context.session_id = session->session_id;
    context.turn_id = common::TurnId::generate();
    context.objects = assembly->objects;
    context.cwd = context.workspace_root = home / dir;
    VANTRO_ASSERT_OK(db.entry_insert(store::NewEntry{.session_id = context.session_id,
                                                     .turn_seq = 1,
                                                     .turn_id = context.turn_id,
                                                     .kind = transcript::EntryKind::User,
                                                     .data = R"({"type":"text","text":"please always use tabs"})"}));
  }

  vantro::testing::TempDir home;
  ScopedHome scoped{home.path()};
  ScopedEnv key{"VANTRO_MASTER_KEY", "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff"};
  ScopedEnv env_key{"OPENAI_API_KEY", std::nullopt};
  ScopedEnv vantro_env_key{"VANTRO_OPENAI_API_KEY", std::nullopt};
  std::optional<EngineAssembly> assembly;
};

TEST_F(LocalEngineTest, CredentialsAreStoredListedAndForgotten) {
  ASSERT_TRUE(assembly);
  auto set = engine().credential_set({.provider_id = " OpenAI ", .value = "  sk-test-1234 "});
  VANTRO_ASSERT_OK(set);
  EXPECT_EQ(set->provider_id, "openai");
  EXPECT_TRUE(set->present);
  EXPECT_EQ(set->source, api::CredentialSource::keyring);
  EXPECT_EQ(set->hint, "\u20261234");
  EXPECT_EQ(set->candidates.back(), "keyring:openai");

  auto listed = engine().credential_list();
  VANTRO_ASSERT_OK(listed);
  int openai = 0, local = 0;
  for (const auto& state : *listed) {
    openai += state.provider_id == "openai" && state.present;
    local += state.provider_id == "local";
  }
  EXPECT_EQ(openai, 1);
  EXPECT_EQ(local, 1);

  auto blank = engine().credential_set({.provider_id = "openai", .value = "   "});
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().code, "engine_invalid_argument");
  EXPECT_EQ(blank.error().message.fallback, "credential_set 不接受空 key；删除请调用 credential_delete");

  auto gone = engine().credential_delete({.provider_id = "openai"});
  VANTRO_ASSERT_OK(gone);
  EXPECT_FALSE(gone->present);
  EXPECT_EQ(gone->source, api::CredentialSource::missing);
  EXPECT_EQ(gone->hint, std::nullopt);
  VANTRO_ASSERT_OK(engine().credential_delete({.provider_id = "never-stored"}));

  auto no_model = engine().credential_verify({.provider_id = "local", .model_id = "  "});
  ASSERT_FALSE(no_model);
  EXPECT_EQ(no_model.error().message.fallback, "model id 不能为空");
}

TEST_F(LocalEngineTest, UsageAndQuotasReadTheStateDatabase) {
  ASSERT_TRUE(assembly);
  auto empty = engine().usage_summary({});
  VANTRO_ASSERT_OK(empty);
  EXPECT_EQ(empty->calls, 0u);

  auto ws = assembly->db->workspace_open_path(home / "ws", std::nullopt, std::nullopt);
  VANTRO_ASSERT_OK(ws);
  auto session = assembly->db->with([&](auto& conn, auto& clock) {
    return store::SessionStore(conn, clock).create(store::NewSession{.workspace_id = ws->workspace.workspace_id});
  });
  VANTRO_ASSERT_OK(session);
  for (int i = 0; i < 2; ++i) {
    store::UsageEvent event{.session_id = session->session_id, .model_ref = "local:m1", .input = 10, .output = 5};
    VANTRO_ASSERT_OK(assembly->db->usage_record(event));
  }
  auto summary = engine().usage_summary(
      {.workspace = api::WorkspaceSelector{api::workspace_selector::Path{(home / "ws").string()}}});
  VANTRO_ASSERT_OK(summary);
  EXPECT_EQ(summary->calls, 2u);
  ASSERT_EQ(summary->by_model.size(), 1u);
  EXPECT_EQ(summary->by_model[0].key, "local:m1");
  EXPECT_EQ(summary->tokens.input, 20u);

  auto quotas = engine().usage_quotas();
  VANTRO_ASSERT_OK(quotas);
  ASSERT_EQ(quotas->size(), 1u);
  EXPECT_EQ((*quotas)[0].label, "calls");
  EXPECT_DOUBLE_EQ((*quotas)[0].used, 2);
  EXPECT_EQ((*quotas)[0].state, api::QuotaState::exceeded);
  EXPECT_EQ((*quotas)[0].rolling_hours, 24u);

  auto unknown =
      engine().usage_summary({.workspace = api::WorkspaceSelector{api::workspace_selector::Path{"/nowhere"}}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code, "engine_invalid_argument");
}

TEST_F(LocalEngineTest, ToolsAndTheModelsOfTheConfigurationView) {
  ASSERT_TRUE(assembly);
  auto tools = engine().tool_list();
  VANTRO_ASSERT_OK(tools);
  bool read_file = false, widget = false;
  for (const auto& info : *tools) {
    read_file |= info.name == "read_file" && info.available;
    widget |= info.name == "widget";
  }
  EXPECT_TRUE(read_file);
  EXPECT_FALSE(widget);

  auto view = engine().config_get();
  VANTRO_ASSERT_OK(view);
  const api::ProviderConfig* local = nullptr;
  for (const auto& provider : view->providers)
    if (provider.provider_id == "local") local = &provider;
  ASSERT_NE(local, nullptr);
  ASSERT_EQ(local->models.size(), 1u);
  EXPECT_EQ(local->models[0].model_id, "m1");
  EXPECT_EQ(local->models[0].sdk, config::Sdk::OpenAiGeneric);
  EXPECT_EQ(local->models[0].context_window, 1000u);
}

TEST_F(LocalEngineTest, EngineBoundToolsWorkOnManagedResourcesAndMemory) {
  ASSERT_TRUE(assembly);
  for (const char* name : {"db", "connections", "memory_update"}) {
    SCOPED_TRACE(name);
    auto tool = assembly->tools.find(name);
    ASSERT_NE(tool, nullptr);
    EXPECT_NE(dynamic_cast<const EngineBuiltTool*>(tool.get()), nullptr);
    EXPECT_TRUE(tool->is_available());
    const bool memory = std::string_view(name) == "memory_update";
    EXPECT_EQ(tool->is_deferred(), !memory);
    EXPECT_EQ(tool->primary_run_only(), memory);
    EXPECT_FALSE(tool->modifies_workspace());
    EXPECT_EQ(tool->guidance().has_value(), !memory);
  }
  auto listed_tools = engine().tool_list();
  VANTRO_ASSERT_OK(listed_tools);
  int wired = 0;
  for (const auto& info : *listed_tools) {
    if (info.name == "db" || info.name == "connections" || info.name == "memory_update") wired += info.available;
  }
  EXPECT_EQ(wired, 3);

  // A session in a workspace, with one user message in its turn.
  const state::StateDb& db = *assembly->db;
  common::WorkspaceId workspace;
  tool_api::ToolContext context;
  ASSERT_NO_FATAL_FAILURE(open_session("project", workspace, context));

  // A SQLite file registered through the engine, then read through the tools.
  const fs::path file = home / "fixture.db";
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &raw), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(raw, "CREATE TABLE users(id INTEGER, name TEXT); INSERT INTO users VALUES (1, 'ada');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(raw);
  api::ManagedResourceUpsertReq request;
  request.label = "fixture";
  request.provider = "sqlite";
  request.config = codec::JsonDocument::object({{"path", file.string()}});
  request.capabilities = {"schema", "sample"};
  request.workspace_ids = {workspace};
  request.enabled = true;
  auto stored = engine().managed_resource_upsert(request);
  VANTRO_ASSERT_OK(stored);
  const std::string id = stored->resource_id.to_string();
  auto resources = engine().managed_resource_list({});
  VANTRO_ASSERT_OK(resources);
  ASSERT_EQ(resources->size(), 1u);

  auto connections = assembly->tools.find("connections")->execute(context, "{}");
  VANTRO_ASSERT_OK(connections);
  EXPECT_NE(connections->joined_text().find(id), std::string::npos) << connections->joined_text();
  auto rows = assembly->tools.find("db")->execute(
      context, R"({"operation":"query","connection_id":")" + id + R"(","sql":"SELECT name FROM users","limit":5})");
  VANTRO_ASSERT_OK(rows);
  EXPECT_NE(rows->joined_text().find("ada"), std::string::npos) << rows->joined_text();

  // memory_update writes a workspace fact backed by the user's words, then changes it.
  const auto memory = assembly->tools.find("memory_update");
  auto added = memory->execute(
      context, R"({"operation":"add","category":"preference","fact":"Uses tabs","source_quote":"always use tabs"})");
  VANTRO_ASSERT_OK(added);
  auto facts = db.memory_list(store::MemoryScope::workspace, workspace, false);
  VANTRO_ASSERT_OK(facts);
  ASSERT_EQ(facts->size(), 1u);
  const std::string memory_id = (*facts)[0].memory_id.to_string();
  auto updated = memory->execute(context, R"({"operation":"update","memory_id":")" + memory_id +
                                              R"(","category":"correction","fact":"Tabs, width 4",)"
                                              R"("source_quote":"use tabs"})");
  VANTRO_ASSERT_OK(updated);
  auto changed = db.memory_get((*facts)[0].memory_id);
  VANTRO_ASSERT_OK(changed);
  EXPECT_EQ(changed->fact, "Tabs, width 4");
  EXPECT_EQ(changed->category, store::MemoryCategory::correction);

  VANTRO_ASSERT_OK(engine().managed_resource_delete({.resource_id = stored->resource_id}));
  auto gone = assembly->tools.find("db")->execute(
      context, R"({"operation":"query","connection_id":")" + id + R"(","sql":"SELECT 1"})");
  EXPECT_FALSE(gone && !gone->is_error());
}

TEST_F(LocalEngineTest, AResourceSecretShowsInNoReplyErrorLogOrTool) {
  ASSERT_TRUE(assembly);
  const std::string secret = "s3cr3t-Zq9-hunter";
  vantro::testing::LogCapture logs;
  common::WorkspaceId workspace;
  tool_api::ToolContext context;
  ASSERT_NO_FATAL_FAILURE(open_session("project", workspace, context));
  std::vector<std::string> seen;

  api::ManagedResourceUpsertReq request;
  request.label = "pg";
  request.provider = "postgresql";
  request.config = must(codec::parse_json(R"({"host":"127.0.0.1","port":9,"database":"d","user":"u"})"));
  request.capabilities = {"schema", "sample"};
  request.workspace_ids = {workspace};
  request.enabled = true;
  request.secret = secret;
  // Refused requests that carry a secret: a bad field, both a secret and a reference, an unknown workspace.
  for (auto change : std::vector<std::function<void(api::ManagedResourceUpsertReq&)>>{
           [](auto& r) { r.config.insert_or_assign("sslmode", codec::JsonDocument("x")); },
           [](auto& r) { r.credential_ref = "env:PGPASS"; },
           [](auto& r) { r.workspace_ids = {common::WorkspaceId::generate()}; },
       }) {
    auto bad = request;
    change(bad);
    auto refused = engine().managed_resource_upsert(bad);
    ASSERT_FALSE(refused);
    seen.push_back(refused.error().message.fallback);
  }
  auto stored = engine().managed_resource_upsert(request);
  VANTRO_ASSERT_OK(stored);
  EXPECT_TRUE(stored->credential_present);
  seen.push_back(codec::write_json(*stored));
  auto listed = engine().managed_resource_list({});
  VANTRO_ASSERT_OK(listed);
  seen.push_back(codec::write_json(*listed));
  auto tools = engine().tool_list();
  VANTRO_ASSERT_OK(tools);
  for (const auto& info : *tools) seen.push_back(info.description);
  for (const char* name : {"db", "connections"}) {
    auto definition = assembly->tools.find(name)->definition();
    seen.push_back(definition.description + codec::write_json(definition.input_schema));
  }

  const std::string id = stored->resource_id.to_string();
  auto connections = assembly->tools.find("connections")->execute(context, "{}");
  VANTRO_ASSERT_OK(connections);
  seen.push_back(connections->joined_text());
  auto rows = assembly->tools.find("db")->execute(
      context, R"({"operation":"query","connection_id":")" + id + R"(","sql":"SELECT 1"})");
  seen.push_back(rows ? rows->joined_text() : rows.error().message());
  for (const auto& line : logs.lines()) seen.push_back(line);
  for (const auto& text : seen) {
    EXPECT_EQ(text.find(secret), std::string::npos) << text;
    EXPECT_EQ(text.find("keyring:"), std::string::npos) << text;
  }
  VANTRO_ASSERT_OK(engine().managed_resource_delete({.resource_id = stored->resource_id}));
}

TEST_F(LocalEngineTest, MemoryUpdateThroughTheEngineKeepsToItsWorkspaceAndItsText) {
  ASSERT_TRUE(assembly);
  common::WorkspaceId ours, theirs;
  tool_api::ToolContext context, other;
  ASSERT_NO_FATAL_FAILURE(open_session("project", ours, context));
  ASSERT_NO_FATAL_FAILURE(open_session("elsewhere", theirs, other));
  const auto memory = assembly->tools.find("memory_update");
  const state::StateDb& db = *assembly->db;
  auto add = [&](const tool_api::ToolContext& in, const std::string& fact) {
    auto added = memory->execute(
        in, R"({"operation":"add","category":"goal","fact":")" + fact + R"(","source_quote":"always use tabs"})");
    auto facts =
        db.memory_list(store::MemoryScope::workspace, in.session_id == context.session_id ? ours : theirs, true);
    return std::pair{std::move(added), facts && !facts->empty() ? facts->back().memory_id.to_string() : ""};
  };
  auto [foreign_added, foreign] = add(other, "Their team always uses tabs");
  VANTRO_ASSERT_OK(foreign_added);
  auto [removed_added, removed] = add(context, "Always uses tabs here");
  VANTRO_ASSERT_OK(removed_added);
  VANTRO_ASSERT_OK(
      memory->execute(context, R"({"operation":"remove","memory_id":")" + removed + R"(","source_quote":"use tabs"})"));

  struct Case {
    std::string arguments;
    const char* error;
  };
  for (const Case& c : std::vector<Case>{
           {R"({"operation":"update","memory_id":")" + foreign +
                R"(","category":"goal","fact":"We use tabs now","source_quote":"use tabs"})",
            "belongs to another workspace"},
           {R"({"operation":"remove","memory_id":")" + foreign + R"(","source_quote":"use tabs"})",
            "belongs to another workspace"},
           // Asking for global on an update does not move a workspace fact, nor skip the user.
           {R"({"operation":"update","scope":"global","memory_id":")" + foreign +
                R"(","category":"goal","fact":"We use tabs now","source_quote":"use tabs"})",
            "belongs to another workspace"},
           {R"({"operation":"update","memory_id":")" + removed +
                R"(","category":"goal","fact":"Back to use tabs","source_quote":"use tabs"})",
            "cannot update removed memory"},
           {"{\"operation\":\"add\",\"category\":\"goal\",\"fact\":\"bad \xff\xfe\",\"source_quote\":\"use tabs\"}",
            ""},
       }) {
    SCOPED_TRACE(c.arguments);
    auto refused = memory->execute(context, c.arguments);
    ASSERT_FALSE(refused && !refused->is_error()) << refused->joined_text();
    if (!refused) {
      EXPECT_NE(refused.error().message().find(c.error), std::string::npos) << refused.error().message();
    }
  }
  auto kept = db.memory_get(must(common::MemoryId::from_str(foreign)));
  VANTRO_ASSERT_OK(kept);
  EXPECT_EQ(kept->fact, "Their team always uses tabs");
  EXPECT_EQ(kept->scope, store::MemoryScope::workspace);
  EXPECT_EQ(kept->status, store::MemoryStatus::active);

  // A NUL in the fact reaches the store whole, not cut at the NUL.
  auto nul =
      memory->execute(context, R"({"operation":"add","category":"goal","fact":"a\u0000b","source_quote":"use tabs"})");
  if (nul && !nul->is_error()) {
    auto facts = db.memory_list(store::MemoryScope::workspace, ours, false);
    VANTRO_ASSERT_OK(facts);
    ASSERT_FALSE(facts->empty());
    EXPECT_EQ(facts->back().fact, std::string("a\0b", 3));
  }
}

}  // namespace
}  // namespace vantro::engine
