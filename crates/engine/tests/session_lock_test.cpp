// The session lock: the 60-second staleness edge, takeover, the heartbeat noticing a takeover, release,
// and real processes contending for one row.

#include "vantro/engine/session_lock.hpp"

#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <future>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <vantro/testing/log_capture.hpp>
#include <vantro/testing/processes.hpp>
#include "vantro/testing/state_fixture.hpp"
#include "vantro/store/timestamp.hpp"

namespace vantro::engine {
namespace {

using namespace std::chrono_literals;
using state::test_support::open_db;

class SessionLockTest : public state::test_support::DbTest {
 protected:
  SessionLockTest() : ws(workspace()), sess(session(ws.workspace_id).session_id) {}

  // A lock whose heartbeat never fires within a test.
  SessionLock quiet(state::StateDb on, std::optional<std::string> kind = std::nullopt) const {
    return SessionLock(std::move(on), std::move(kind), {.heartbeat = 1h});
  }
  std::expected<SessionLockGuard, EngineError> take(const SessionLock& lock) const {
    return lock.acquire(sess, common::TurnId::generate(), std::stop_source());
  }
  std::int64_t rows() const { return count("SELECT COUNT(*) FROM session_locks"); }

  store::WorkspaceRow ws;
  common::SessionId sess;
};

TEST_F(SessionLockTest, StaleOnlyAfterMoreThanSixtySecondsOfSilence) {
  vantro::testing::LogCapture logs;
  auto first = take(quiet(db));
  VANTRO_ASSERT_OK(first);
  const auto holder = first->row().holder_id;

  // Hours old by acquisition but recently heartbeated: still held.
  sql("UPDATE session_locks SET acquired_at = '2000-01-01 00:00:00+00:00'");
  clock->advance(60s);
  auto busy = take(quiet(db, "cli"));
  ASSERT_FALSE(busy);
  EXPECT_NE(busy.error().get<engine_error::SessionBusy>(), nullptr);
  EXPECT_EQ(busy.error().message(), "会话 " + sess.to_string() + " 已有正在运行的 turn");
  const auto busy_lines = logs.containing("会话已被占用");
  ASSERT_EQ(busy_lines.size(), 1u);
  EXPECT_NE(busy_lines[0].find(holder.to_string()), std::string::npos) << busy_lines[0];
  EXPECT_NE(busy_lines[0].find("?"), std::string::npos) << busy_lines[0];

  clock->advance(1ns);
  auto second = take(quiet(db, "cli"));
  VANTRO_ASSERT_OK(second);
  EXPECT_NE(second->row().holder_id, holder);
  EXPECT_EQ(second->row().holder_kind, "cli");

  // The first holder's release finds the row re-owned: it deletes nothing and says so.
  first = std::unexpected(EngineError::not_found("released"));
  EXPECT_EQ(rows(), 1);
  EXPECT_EQ(logs.containing("释放时锁已不属于本持有者").size(), 1u);
  second = std::unexpected(EngineError::not_found("released"));
  EXPECT_EQ(rows(), 0);
}

TEST_F(SessionLockTest, HeartbeatInTheFutureIsLiveUntilPassedBySixtySeconds) {
  auto first = take(quiet(db));
  VANTRO_ASSERT_OK(first);
  sql("UPDATE session_locks SET heartbeat_at = '" + store::format_timestamp(clock->now() + 30s) + "'");
  clock->advance(90s);
  EXPECT_FALSE(take(quiet(db)));
  clock->advance(1ms);
  EXPECT_TRUE(take(quiet(db)));
}

// The first holder's clock stands still, so its beats never make the row live for the second one.
TEST_F(SessionLockTest, ABeatThatFindsTheRowTakenOverCancelsTheTurn) {
  vantro::testing::LogCapture logs;
  std::stop_source turn;
  std::promise<void> cancelled;
  std::stop_callback on_cancel(turn.get_token(), [&] { cancelled.set_value(); });
  SessionLock beating(db, "desktop", {.heartbeat = 5ms});
  auto first = beating.acquire(sess, common::TurnId::generate(), turn);
  VANTRO_ASSERT_OK(first);

  auto later = std::make_shared<common::ManualClock>(clock->now() + 61s);
  auto second = take(quiet(open_db(dir.path(), later)));
  VANTRO_ASSERT_OK(second);
  ASSERT_EQ(cancelled.get_future().wait_for(20s), std::future_status::ready);
  EXPECT_EQ(logs.containing("会话锁已被接管，停止这个 turn").size(), 1u);
  EXPECT_EQ(second->row().holder_kind, std::nullopt);
}

// The locks of one SessionLock share its heartbeat thread: a lock let go of leaves the others beating.
TEST_F(SessionLockTest, TheOtherLocksGoOnBeatingWhenOneIsLetGo) {
  const auto other = session(ws.workspace_id).session_id;
  std::stop_source first_turn, second_turn;
  std::promise<void> cancelled;
  std::stop_callback on_cancel(second_turn.get_token(), [&] { cancelled.set_value(); });
  SessionLock beating(db, "desktop", {.heartbeat = 5ms});
  auto second = beating.acquire(other, common::TurnId::generate(), second_turn);
  VANTRO_ASSERT_OK(second);
  {
    auto first = beating.acquire(sess, common::TurnId::generate(), first_turn);
    VANTRO_ASSERT_OK(first);
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM session_locks WHERE session_id = '" + sess.to_string() + "'"), 0);

  auto later = std::make_shared<common::ManualClock>(clock->now() + 61s);
  auto taken = quiet(open_db(dir.path(), later)).acquire(other, common::TurnId::generate(), {});
  VANTRO_ASSERT_OK(taken);
  ASSERT_EQ(cancelled.get_future().wait_for(20s), std::future_status::ready);
  EXPECT_FALSE(first_turn.stop_requested());
}

// The thread waits for the earliest beat while more locks are taken; the sanitizers see a wait that kept an
// entry's time by reference.
TEST_F(SessionLockTest, LocksTakenWhileTheThreadWaitsForABeatAreAllReleased) {
  const SessionLock lock = quiet(db);
  std::vector<SessionLockGuard> held;
  for (int i = 0; i < 5; ++i) {
    auto guard = lock.acquire(i == 0 ? sess : session(ws.workspace_id).session_id, common::TurnId::generate(), {});
    VANTRO_ASSERT_OK(guard);
    held.push_back(std::move(*guard));
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(rows(), 5);
  held.clear();
  EXPECT_EQ(rows(), 0);
}

TEST_F(SessionLockTest, DroppingTheGuardBeforeAnyBeatDeletesTheRow) {
  std::stop_source turn;
  {
    SessionLock lock(db, "desktop", {.heartbeat = 1h});
    auto guard = lock.acquire(sess, common::TurnId::generate(), turn);
    VANTRO_ASSERT_OK(guard);
    EXPECT_EQ(rows(), 1);
  }
  EXPECT_EQ(rows(), 0);
  EXPECT_FALSE(turn.stop_requested());
}

// The release fails as on a full disk: the row stays for now, but neither this process's next turn nor another
// process waits behind it once the store takes writes again.
TEST_F(SessionLockTest, AFailedReleaseIsRetriedUntilTheRowGoes) {
  vantro::testing::LogCapture logs;
  const auto refuse_deletes = [&] {
    sql("CREATE TRIGGER full_disk BEFORE DELETE ON session_locks BEGIN SELECT RAISE(FAIL, 'database or disk is "
        "full'); END");
  };
  SessionLock lock = quiet(db);
  refuse_deletes();
  VANTRO_ASSERT_OK(take(lock));
  EXPECT_EQ(logs.containing("释放会话锁失败：database or disk is full").size(), 1u);
  EXPECT_EQ(rows(), 1);
  // Still no room: the next acquire says why instead of calling its own leftover busy.
  auto refused = take(lock);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().get<engine_error::Store>(), nullptr) << refused.error().message();

  sql("DROP TRIGGER full_disk");
  auto next = take(lock);
  VANTRO_ASSERT_OK(next);
  EXPECT_EQ(rows(), 1);

  // Without another acquire here, the lock's own thread lets the row go.
  refuse_deletes();
  next = std::unexpected(EngineError::not_found("released"));
  sql("DROP TRIGGER full_disk");
  for (int i = 0; i < 6000 && rows() != 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(rows(), 0);
}

TEST_F(SessionLockTest, StoreFailureIsReportedAsStore) {
  auto missing = quiet(db).acquire(common::SessionId::generate(), common::TurnId::generate(), {});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().get<engine_error::Store>(), nullptr);
}

// A child process holds the lock and heartbeats; this one asks and is refused. The child is forked before
// any thread of this process starts, and signals over pipes instead of sleeping.
TEST_F(SessionLockTest, ALiveHolderInAnotherProcessIsNeverTaken) {
  int held[2], done[2];
  ASSERT_EQ(::pipe(held), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    {
      SessionLock lock(open_db(dir.path(), common::system_clock()), "desktop", {.heartbeat = 5ms});
      auto guard = lock.acquire(sess, common::TurnId::generate(), {});
      const char answer = guard ? 'h' : 'e';
      (void)::write(held[1], &answer, 1);
      char wait = 0;
      (void)::read(done[0], &wait, 1);
    }
    ::_exit(0);
  }
  char answer = 0;
  ASSERT_EQ(::read(held[0], &answer, 1), 1);
  ASSERT_EQ(answer, 'h');
  SessionLock other(open_db(dir.path(), common::system_clock()), "cli");
  auto busy = other.acquire(sess, common::TurnId::generate(), {});
  (void)::write(done[1], "x", 1);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_FALSE(busy);
  EXPECT_NE(busy.error().get<engine_error::SessionBusy>(), nullptr);
  EXPECT_EQ(rows(), 0);  // the child released on its way out
}

// Processes racing for one stale row: exactly one takes it over. Winners keep the row (they end without
// releasing), so a late process meets the winner's live row.
TEST_F(SessionLockTest, ProcessesRacingForAStaleRowLeaveOneHolder) {
  // Written through the store directly, so no heartbeat thread runs while the children are forked.
  auto stale = db.session_lock_acquire(sess, common::TurnId::generate(), std::nullopt);
  VANTRO_ASSERT_OK(stale);
  const auto first = std::get<store::Acquired>(*stale).lock.holder_id;
  const auto now = clock->now() + 61s;
  const auto out = vantro::testing::run_in_processes(
      4,
      [&](int) {
        SessionLock other(open_db(dir.path(), std::make_shared<common::ManualClock>(now)), "cli", {.heartbeat = 1h});
        auto r = other.acquire(sess, common::TurnId::generate(), {});
        if (!r) return std::string(r.error().get<engine_error::SessionBusy>() ? "busy" : "error");
        // Leaked on purpose: the process ends without releasing, as a holder that keeps its turn.
        new SessionLockGuard(std::move(*r));
        return std::string("acquired");
      },
      true);
  int acquired = 0;
  for (const auto& answer : out) {
    EXPECT_TRUE(answer == "busy" || answer == "acquired") << answer;
    acquired += answer == "acquired";
  }
  EXPECT_EQ(acquired, 1);
  EXPECT_NE(vantro::testing::must(db.session_lock_get(sess))->holder_id, first);
}

using vantro::testing::forbid_threads;

// The heartbeat thread cannot be made when the first lock is taken: that lock is refused, its turn stopped and
// the reason logged, and once a thread can be made, nothing of it is beaten (a beat of its released row would
// read as a takeover).
TEST_F(SessionLockTest, ALockWhoseHeartbeatThreadCannotBeMadeLeavesNothingToBeat) {
  if (::geteuid() != 0) GTEST_SKIP() << "forbidding threads in a child needs root's rights to give up";
  const auto other = session(ws.workspace_id).session_id;
  const auto out = vantro::testing::run_in_processes(1, [&](int) -> std::string {
    vantro::testing::LogCapture logs;
    SessionLock beating(open_db(dir.path(), clock), "desktop", {.heartbeat = 5ms});
    const auto before = forbid_threads();
    if (!before) return "cannot forbid threads here";
    std::stop_source refused;
    try {
      (void)beating.acquire(sess, common::TurnId::generate(), refused);
      return "a thread was made";
    } catch (const std::system_error&) {
    }
    if (!refused.stop_requested()) return "the refused turn was not stopped";
    if (::setrlimit(RLIMIT_NPROC, &*before) != 0) return "cannot allow threads again";

    std::stop_source second_turn;
    std::promise<void> cancelled;
    std::stop_callback on_cancel(second_turn.get_token(), [&] { cancelled.set_value(); });
    auto second = beating.acquire(other, common::TurnId::generate(), second_turn);
    if (!second) return "the second lock was refused";
    // Its beat comes after any left of the refused lock, whose first one was due earlier.
    auto later = std::make_shared<common::ManualClock>(clock->now() + 61s);
    auto taken = quiet(open_db(dir.path(), later)).acquire(other, common::TurnId::generate(), {});
    if (!taken) return "no takeover";
    if (cancelled.get_future().wait_for(20s) != std::future_status::ready) return "the takeover went unnoticed";
    return "takeovers " + std::to_string(logs.containing("会话锁已被接管，停止这个 turn").size()) + ", unmade " +
           std::to_string(logs.containing("心跳线程未能创建").size());
  });
  EXPECT_EQ(out[0], "takeovers 1, unmade 1");
}

// The holder was killed on this machine: its row, seconds old, is taken over at once.
TEST_F(SessionLockTest, AHolderThatDiedHereIsTakenOverAtOnce) {
  const auto out = vantro::testing::run_in_processes(1, [&](int) {
    auto r = quiet(open_db(dir.path(), clock)).acquire(sess, common::TurnId::generate(), {});
    if (!r) return std::string("error");
    new SessionLockGuard(std::move(*r));  // never released: the process ends holding it
    return std::string("acquired");
  });
  ASSERT_EQ(out[0], "acquired");
  const auto dead = vantro::testing::must(db.session_lock_get(sess));
  ASSERT_TRUE(dead);
  clock->advance(5s);
  auto mine = take(quiet(db, "cli"));
  VANTRO_ASSERT_OK(mine);
  EXPECT_NE(mine->row().holder_id, dead->holder_id);
  EXPECT_EQ(mine->row().pid, ::getpid());
}

}  // namespace
}  // namespace vantro::engine
