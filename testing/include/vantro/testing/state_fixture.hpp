#pragma once
// A fresh state.db and object store in a temporary folder, reached through the engine's handle.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include <vantro/testing/temp_dir.hpp>
#include "vantro/common/clock.hpp"
#include "vantro/state/state_db.hpp"
#include "vantro/objects/fs_object_store.hpp"
#include "vantro/store/open.hpp"
#include "vantro/testing/expected.hpp"

namespace vantro::state::test_support {

// Opens the database file of `dir` through the handle; fails the test on error.
inline StateDb open_db(const std::filesystem::path& dir, std::shared_ptr<const common::Clock> clock) {
  auto conn = store::open_state_db(dir / "state.db");
  if (!conn) {
    ADD_FAILURE() << conn.error().message();
    std::abort();
  }
  return StateDb(std::move(*conn), std::move(clock));
}

class DbTest : public ::testing::Test {
 protected:
  DbTest()
      : clock(std::make_shared<common::ManualClock>(std::chrono::system_clock::now())),
        db(open_db(dir.path(), clock)),
        objects(vantro::testing::must(objects::FsObjectStore::create(dir.path() / "objects"))) {}

  // Fixed SQL on the handle's own connection (fixtures only).
  void sql(const std::string& text) const {
    auto r = db.with([&](auto& conn, auto&) { return conn.execute_batch(text); });
    ASSERT_TRUE(r) << text << ": " << r.error().message();
  }

  std::int64_t count(const std::string& query) const {
    return db.with([&](auto& conn, auto&) {
      auto stmt = vantro::testing::must(conn.prepare(query));
      EXPECT_TRUE(vantro::testing::must(stmt.step())) << query;
      return vantro::testing::must(stmt.int64(0));
    });
  }

  store::WorkspaceRow workspace(const std::string& name = "w") const {
    return vantro::testing::must(db.workspace_open_path(dir.path() / ("ws-" + name), std::nullopt, std::nullopt))
        .workspace;
  }

  store::SessionRow session(const common::WorkspaceId& workspace) const {
    return vantro::testing::must(db.with([&](auto& conn, auto& clk) {
      return store::SessionStore(conn, clk).create(store::NewSession{.workspace_id = workspace});
    }));
  }

  // One entry of turn `turn_seq` naming `object` (when given), written as the transcript writes its rows.
  void entry(const common::SessionId& session, std::int64_t turn_seq,
             const std::optional<objects::ObjectId>& object = std::nullopt) const {
    const auto entry_id = common::EntryId::generate().to_string();
    sql("INSERT INTO session_entry (entry_id, session_id, seq, turn_seq, turn_id, kind, data, created_at) VALUES ('" +
        entry_id + "', '" + session.to_string() + "', (SELECT COALESCE(MAX(seq), 0) + 1 FROM session_entry), " +
        std::to_string(turn_seq) + ", '" + common::TurnId::generate().to_string() +
        "', 'user', '{}', '2025-03-04 05:00:00')");
    if (object)
      sql("INSERT INTO entry_object (entry_id, object_id, role) VALUES ('" + entry_id + "', '" + object->to_string() +
          "', 'attachment')");
  }

  void task_table() const { ASSERT_TRUE(db.ensure_task_schema()); }
  // A finished task whose result column holds `result_json` as given (possibly unreadable).
  void task_result(const std::string& result_json) const {
    auto r = db.with([&](auto& conn, auto&) -> store::sqlite::Result<std::int64_t> {
      auto stmt = conn.prepare(
          "INSERT INTO task (task_id, workspace_id, executor, permission_policy, trigger, state, finished_at,"
          " result, created_at, updated_at) VALUES (:id, :ws, '{\"kind\":\"process\",\"program\":\"p\"}',"
          " 'deny_requests', '{\"kind\":\"manual\"}', 'succeeded', '2025-03-04 05:00:00+00:00', :result,"
          " '2025-03-04 05:00:00+00:00', '2025-03-04 05:00:00+00:00')");
      if (!stmt) return std::unexpected(stmt.error());
      (void)stmt->bind(":id", common::SessionId::generate().to_string());
      (void)stmt->bind(":ws", common::WorkspaceId::generate().to_string());
      (void)stmt->bind(":result", result_json);
      return stmt->execute();
    });
    ASSERT_TRUE(r) << r.error().message();
  }

  vantro::testing::TempDir dir;
  std::shared_ptr<common::ManualClock> clock;
  StateDb db;
  objects::FsObjectStore objects;
};

}  // namespace vantro::state::test_support
