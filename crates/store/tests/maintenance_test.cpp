#include "vantro/store/maintenance.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "temp_dir.hpp"
#include "vantro/store/open.hpp"
#include "vantro/testing/expected.hpp"
#include "vantro/testing/processes.hpp"

using namespace std::chrono;
using vantro::store::MaintenanceStore;
using vantro::store::open_state_db;
using vantro::store::Timestamp;
using vantro::store::test_support::TempDir;
using vantro::testing::must;

namespace {

const Timestamp kT0 = sys_days{year{2025} / 3 / 4} + hours{5};

std::string mark(vantro::store::sqlite::Connection& conn) {
  auto stmt = must(conn.prepare("SELECT last_run_at FROM maintenance WHERE task = 'object_gc'"));
  return must(stmt.step()) ? std::string(must(stmt.text(0))) : "";
}

}  // namespace

TEST(Maintenance, ClaimsOncePerInterval) {
  TempDir dir;
  auto conn = open_state_db(dir / "state.db");
  ASSERT_TRUE(conn);
  MaintenanceStore store(*conn);
  const auto interval = hours{1};

  EXPECT_EQ(store.claim("object_gc", interval, kT0 + milliseconds{250}), true);
  EXPECT_EQ(mark(*conn), "2025-03-04T05:00:00.250+00:00");
  EXPECT_EQ(store.claim("object_gc", interval, kT0 + minutes{59}), false);
  EXPECT_EQ(mark(*conn), "2025-03-04T05:00:00.250+00:00");
  EXPECT_EQ(store.claim("object_gc", interval, kT0 + milliseconds{250} + interval), true);
  EXPECT_EQ(store.claim("other", interval, kT0), true);  // marks are per task
}

TEST(Maintenance, UnreadableOrFutureMarksAreReplaced) {
  TempDir dir;
  auto conn = open_state_db(dir / "state.db");
  ASSERT_TRUE(conn);
  MaintenanceStore store(*conn);

  ASSERT_TRUE(conn->execute_batch("INSERT INTO maintenance VALUES ('object_gc', 'not-a-time')"));
  EXPECT_EQ(store.claim("object_gc", hours{1}, kT0), true);
  EXPECT_EQ(mark(*conn), "2025-03-04T05:00:00+00:00");

  // A mark written by a clock set years ahead must not hold the task off until then.
  ASSERT_TRUE(conn->execute_batch("UPDATE maintenance SET last_run_at = '2099-01-01T00:00:00+00:00'"));
  EXPECT_EQ(store.claim("object_gc", hours{1}, kT0), true);
  EXPECT_EQ(mark(*conn), "2025-03-04T05:00:00+00:00");
  EXPECT_EQ(store.claim("object_gc", hours{1}, kT0 + minutes{1}), false);

  // A claim whose clock was read just before another process's claim committed still loses.
  EXPECT_EQ(store.claim("object_gc", hours{1}, kT0 - milliseconds{5}), false);
  EXPECT_EQ(store.claim("object_gc", hours{1}, kT0 - hours{1}), true);
}

TEST(Maintenance, OneOfTwoProcessesClaimingTogetherWins) {
  TempDir dir;
  ASSERT_TRUE(open_state_db(dir / "state.db"));
  constexpr int kProcesses = 4;
  std::string results;
  for (const auto& out : vantro::testing::run_in_processes(kProcesses, [&](int) {
         auto conn = open_state_db(dir / "state.db");
         if (!conn) return std::string("e");
         auto won = MaintenanceStore(*conn).claim("object_gc", hours{1}, kT0);
         return std::string(!won ? "e" : (*won ? "w" : "l"));
       }))
    results += out;
  EXPECT_EQ(std::count(results.begin(), results.end(), 'w'), 1) << results;
  EXPECT_EQ(std::count(results.begin(), results.end(), 'l'), kProcesses - 1) << results;
}
