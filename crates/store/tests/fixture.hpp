#pragma once
// A fresh state.db in a temporary folder with a manual clock.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "temp_dir.hpp"
#include "vantro/common/clock.hpp"
#include "vantro/store/open.hpp"
#include "vantro/store/session.hpp"
#include "vantro/testing/expected.hpp"

namespace vantro::store::test_support {

inline Timestamp test_epoch() {
  using namespace std::chrono;
  return sys_days{year{2025} / 3 / 4} + hours{5};
}

// Every schema object of a file, in one order.
inline std::vector<std::string> schema_objects(sqlite::Connection& conn) {
  auto stmt = vantro::testing::must(conn.prepare(
      "SELECT type || ' ' || name || ' ' || tbl_name || ' ' || COALESCE(sql, '') FROM sqlite_master ORDER BY 1"));
  std::vector<std::string> out;
  while (vantro::testing::must(stmt.step())) out.emplace_back(vantro::testing::must(stmt.text(0)));
  return out;
}

class StoreTest : public ::testing::Test {
 protected:
  StoreTest() : clock(common::Clock::WallTime(test_epoch())) {
    conn.emplace(vantro::testing::must(open_state_db(dir / "state.db")));
  }

  // A root chat session in a fresh workspace.
  SessionRow new_session(std::optional<common::WorkspaceId> workspace = std::nullopt) {
    NewSession s{.workspace_id = workspace.value_or(common::WorkspaceId::generate())};
    return vantro::testing::must(SessionStore(*conn, clock).create(s));
  }

  // Runs fixed SQL on the test's file (fixtures only).
  void sql(const std::string& text) { ASSERT_TRUE(conn->execute_batch(text)) << text; }

  TempDir dir;
  common::ManualClock clock;
  std::optional<sqlite::Connection> conn;
};

}  // namespace vantro::store::test_support
