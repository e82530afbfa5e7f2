// A home that the previous release wrote: its configuration files as that release's writer left them, and
// rows of every kind in its state database. The engine opens it, and every reply that reads it is whole and
// reads back through the interface's own reader unchanged, as a front end reads it.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "vantro/codec/codec.hpp"
#include "vantro/engine/bootstrap.hpp"
#include "vantro/state/state_db.hpp"
#include "vantro/store/session.hpp"
#include "vantro/testing/checkout.hpp"
#include "vantro/testing/expected.hpp"
#include "vantro/testing/temp_dir.hpp"

namespace vantro::engine {
namespace {

namespace fs = std::filesystem;
using testing::must;

// The reply as the daemon writes it reads back as the same record.
template <class T>
void reads_back(const Reply<T>& reply, std::string_view what) {
  SCOPED_TRACE(std::string(what));
  ASSERT_TRUE(reply) << reply.error().message.fallback;
  const std::string text = codec::write_json(*reply);
  auto again = codec::read_json<T>(text);
  ASSERT_TRUE(again) << again.error().message() << "\n" << text;
  EXPECT_EQ(codec::write_json(*again), text);
}

class OldHomeTest : public ::testing::Test {
 protected:
  OldHomeTest() {
    fs::create_directories(dirs.config_dir);
    fs::create_directories(root);
    const fs::path fixture = vantro::testing::checkout_dir() / "crates/engine/tests/data/old_home";
    for (const char* name : {"config.yaml", "models.yaml"}) fs::copy_file(fixture / name, dirs.config_dir / name);
  }
  ~OldHomeTest() override { stop(); }

  void start() {
    BootstrapOptions options;
    options.dirs = dirs;
    options.object_gc = false;
    options.widgets = false;
    auto started = engine_bootstrap(std::move(options));
    ASSERT_TRUE(started) << started.error().message();
    assembly.emplace(std::move(*started));
  }
  void stop() {
    if (assembly) assembly->shutdown();
    assembly.reset();
  }
  EngineApi& engine() { return *assembly->engine; }

  vantro::testing::TempDir home;
  fs::path root = home / "ws";
  config::AppDirs dirs{home / "config", home / "data", home / "state", home / "cache"};
  std::optional<EngineAssembly> assembly;
};

TEST_F(OldHomeTest, OpensAndEveryReplyReadsWhole) {
  ASSERT_NO_FATAL_FAILURE(start());
  const state::StateDb& db = *assembly->db;
  const auto workspace = must(db.workspace_open_path(root, std::nullopt, std::nullopt)).workspace.workspace_id;
  const auto session = must(db.with([&](auto& conn, auto& clock) {
                         return store::SessionStore(conn, clock).create(store::NewSession{.workspace_id = workspace});
                       })).session_id;
  auto job = engine().task_job_create(api::TaskJobCreateReq{
      .workspace_id = workspace,
      .title = "nightly",
      .executor =
          must(codec::read_json<api::TaskJobExecutor>(R"({"kind":"agent","profile":"general","prompt":"tidy up"})")),
      .schedule = api::task_job_schedule::Manual{},
      .concurrency_policy = api::TaskJobConcurrencyPolicy::forbid});
  ASSERT_TRUE(job) << job.error().message.fallback;
  ASSERT_TRUE(engine().memory_add(api::MemoryAddReq{.fact = "prefers tabs", .source_quote = "use tabs"}));

  const fs::path file = home / "data.db";
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &raw), SQLITE_OK);
  sqlite3_close(raw);
  api::ManagedResourceUpsertReq resource;
  resource.label = "local";
  resource.provider = "sqlite";
  resource.config = codec::JsonDocument::object({{"path", file.string()}});
  resource.capabilities = {"schema"};
  resource.workspace_ids = {workspace};
  resource.enabled = true;
  auto stored = engine().managed_resource_upsert(resource);
  ASSERT_TRUE(stored) << stored.error().message.fallback;
  stop();

  // Opened again, as after an update.
  ASSERT_NO_FATAL_FAILURE(start());
  auto view = engine().config_get();
  reads_back(view, "config_get");
  ASSERT_TRUE(view);
  const std::string written = codec::write_json(*view);
  for (const char* kept : {R"("wire_model":"big-2")", R"("auth_header":"X-Key")", R"("warn_at":0.9)"}) {
    EXPECT_NE(written.find(kept), std::string::npos) << kept << " in " << written;
  }
  reads_back(engine().workspace_list(true), "workspace_list");
  reads_back(engine().session_list(must(codec::read_json<api::SessionListReq>(
                 R"({"workspace":{"by":"id","workspace_id":")" + workspace.to_string() + R"("}})"))),
             "session_list");
  reads_back(engine().task_job_list(api::TaskJobListReq{workspace}), "task_job_list");
  reads_back(engine().runtime_task_list(api::RuntimeTaskListReq{.workspace_id = workspace}), "runtime_task_list");
  reads_back(engine().managed_resource_list({}), "managed_resource_list");
  reads_back(engine().memory_list({}), "memory_list");
  reads_back(engine().usage_summary({}), "usage_summary");
  reads_back(engine().credential_list(), "credential_list");
  reads_back(engine().tool_list(), "tool_list");
  auto jobs = engine().task_job_list(api::TaskJobListReq{workspace});
  ASSERT_TRUE(jobs);
  ASSERT_EQ(jobs->size(), 1u);
  EXPECT_EQ((*jobs)[0].concurrency_policy, api::TaskJobConcurrencyPolicy::forbid);
  EXPECT_FALSE(session.to_string().empty());
}

}  // namespace
}  // namespace vantro::engine
