// The local engine answers the configuration, credential, usage, managed-resource and tool operations
// through its services on a real state database in a temporary home, and its own tools work on them.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <fstream>

#include "scoped_home.hpp"
#include "vantro/codec/document.hpp"
#include "vantro/engine/bootstrap.hpp"
#include "vantro/engine/engine_built_tools.hpp"
#include "vantro/store/session.hpp"
#include "vantro/store/usage.hpp"
#include "vantro/tools/tool_context.hpp"
#include "vantro/testing/expected.hpp"
#include "vantro/testing/scoped_env.hpp"
#include "vantro/testing/temp_dir.hpp"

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
  auto summary = engine().usage_summary({.workspace = api::WorkspaceSelector{api::workspace_selector::Path{
                                             (home / "ws").string()}}});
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

  auto unknown = engine().usage_summary({.workspace = api::WorkspaceSelector{api::workspace_selector::Path{"/nowhere"}}});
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
  EXPECT_EQ(local->models[0].sdk, "openai_generic");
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
    EXPECT_NE(info.name, "media_info");  // no media body yet
  }
  EXPECT_EQ(wired, 3);

  // A session in a workspace, with one user message in its turn.
  const Db& db = *assembly->db;
  auto opened = db.workspace_open_path(home / "project", std::nullopt, std::nullopt);
  VANTRO_ASSERT_OK(opened);
  const auto workspace = opened->workspace.workspace_id;
  auto session = db.with([&](auto& conn, auto& clock) {
    return store::SessionStore(conn, clock).create(store::NewSession{.workspace_id = workspace});
  });
  VANTRO_ASSERT_OK(session);
  tools::ToolContext context;
  context.session_id = session->session_id;
  context.turn_id = common::TurnId::generate();
  context.objects = assembly->objects;
  context.cwd = context.workspace_root = home / "project";
  VANTRO_ASSERT_OK(db.entry_insert(store::NewEntry{.session_id = context.session_id,
                                                   .turn_seq = 1,
                                                   .turn_id = context.turn_id,
                                                   .kind = core::EntryKind::User,
                                                   .data = R"({"type":"text","text":"please always use tabs"})"}));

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

}  // namespace
}  // namespace vantro::engine
