#include "vantro/store/lock.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fixture.hpp"
#include "vantro/testing/processes.hpp"

using namespace std::chrono;
using namespace vantro::store;
using vantro::common::HolderId;
using vantro::common::ManualClock;
using vantro::common::SessionId;
using vantro::common::TurnId;
using vantro::testing::must;

namespace {

class LockTest : public test_support::StoreTest {
 protected:
  LockStore locks{*conn, clock};
};

SessionLock acquired(const std::expected<AcquireOutcome, StoreError>& r) {
  const AcquireOutcome outcome = must(r);
  EXPECT_TRUE(std::holds_alternative<Acquired>(outcome));
  return std::holds_alternative<Acquired>(outcome) ? std::get<Acquired>(outcome).lock : std::get<Held>(outcome).lock;
}

SessionLock held(const std::expected<AcquireOutcome, StoreError>& r) {
  const AcquireOutcome outcome = must(r);
  EXPECT_TRUE(std::holds_alternative<Held>(outcome));
  return std::holds_alternative<Held>(outcome) ? std::get<Held>(outcome).lock : std::get<Acquired>(outcome).lock;
}

// Runs `body` in a child process with its own connection and clock; returns what it wrote to the pipe.
template <class F>
pid_t spawn(int out_fd, F body) {
  pid_t pid = fork();
  if (pid == 0) {
    char c = body();
    (void)!write(out_fd, &c, 1);
    _exit(0);
  }
  return pid;
}

}  // namespace

TEST_F(LockTest, AcquireHeartbeatRelease) {
  auto s = new_session();
  auto first = acquired(locks.acquire(s.session_id, TurnId::generate(), "desktop"));
  EXPECT_EQ(first.acquired_at, first.heartbeat_at);
  EXPECT_EQ(first.pid, getpid());
  EXPECT_EQ(first.holder_kind, "desktop");

  clock.advance(seconds{30});
  auto second = held(locks.acquire(s.session_id, TurnId::generate(), "cli"));
  EXPECT_EQ(second, first);  // nothing changed

  EXPECT_EQ(locks.heartbeat(s.session_id, first.holder_id), true);
  EXPECT_EQ(must(locks.get(s.session_id)).value().heartbeat_at, clock.now());
  EXPECT_EQ(locks.holder(s.session_id).value(), std::optional(first.holder_id));

  EXPECT_EQ(locks.release(s.session_id, HolderId::generate()), false);
  EXPECT_EQ(locks.release(s.session_id, first.holder_id), true);
  EXPECT_EQ(locks.get(s.session_id).value(), std::optional<SessionLock>());
  auto missing = locks.get_required(s.session_id);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "no such session_lock: " + s.session_id.to_string());

  // A lock needs its session row.
  EXPECT_TRUE(locks.acquire(SessionId::generate(), TurnId::generate(), std::nullopt).error().is<StoreError::Sqlite>());
}

TEST_F(LockTest, StaleAfterMoreThanSixtySeconds) {
  auto s = new_session();
  const AcquireOutcome fresh = must(locks.acquire(s.session_id, TurnId::generate(), std::nullopt));
  ASSERT_TRUE(std::holds_alternative<Acquired>(fresh));
  EXPECT_FALSE(std::get<Acquired>(fresh).taken_over);
  const SessionLock first = std::get<Acquired>(fresh).lock;
  clock.advance(seconds{60});
  held(locks.acquire(s.session_id, TurnId::generate(), std::nullopt));
  EXPECT_TRUE(must(locks.list_stale(clock.now())).empty());

  clock.advance(nanoseconds{1});
  EXPECT_EQ(must(locks.list_stale(clock.now())).size(), 1u);
  const auto turn = TurnId::generate();
  const AcquireOutcome outcome = must(locks.acquire(s.session_id, turn, "cli"));
  ASSERT_TRUE(std::holds_alternative<Acquired>(outcome));
  EXPECT_EQ(std::get<Acquired>(outcome).taken_over, first);  // the lock replaced, whose turn was cut off
  const SessionLock taken = std::get<Acquired>(outcome).lock;
  EXPECT_NE(taken.holder_id, first.holder_id);
  EXPECT_EQ(taken.turn_id, turn);
  EXPECT_EQ(taken.acquired_at, clock.now());
  EXPECT_EQ(locks.heartbeat(s.session_id, first.holder_id), false);
  EXPECT_EQ(locks.release(s.session_id, first.holder_id), false);
}

TEST_F(LockTest, ListStaleKeepsAcquireOrder) {
  auto a = new_session(), b = new_session(), c = new_session();
  auto la = acquired(locks.acquire(a.session_id, TurnId::generate(), std::nullopt));
  clock.advance(seconds{1});
  auto lb = acquired(locks.acquire(b.session_id, TurnId::generate(), std::nullopt));
  clock.advance(seconds{1});
  acquired(locks.acquire(c.session_id, TurnId::generate(), std::nullopt));
  clock.advance(seconds{61});
  ASSERT_TRUE(locks.heartbeat(c.session_id, must(locks.holder(c.session_id)).value()));
  auto stale = locks.list_stale(clock.now());
  ASSERT_TRUE(stale);
  ASSERT_EQ(stale->size(), 2u);
  EXPECT_EQ((*stale)[0].holder_id, la.holder_id);
  EXPECT_EQ((*stale)[1].holder_id, lb.holder_id);
}

// Two processes share one file; the other process's clock runs ahead, the way a live holder looks to a
// process when the holder stops heartbeating.
TEST_F(LockTest, TakeoverBetweenProcesses) {
  auto s = new_session();
  auto mine = acquired(locks.acquire(s.session_id, TurnId::generate(), "desktop"));
  const auto path = dir / "state.db";
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);

  // In another process: 'a' acquired, 'h' held by someone else, 'e' failed.
  auto try_acquire = [&](seconds ahead) -> char {
    auto other_conn = open_state_db(path);
    if (!other_conn) return 'e';
    ManualClock later(clock.now() + ahead);
    auto r = LockStore(*other_conn, later).acquire(s.session_id, TurnId::generate(), "cli");
    if (!r) return 'e';
    return std::holds_alternative<Acquired>(*r) ? 'a' : 'h';
  };
  auto other = [&](seconds ahead) { return spawn(fds[1], [&] { return try_acquire(ahead); }); };
  auto wait_result = [&](pid_t pid) {
    waitpid(pid, nullptr, 0);
    char c = '?';
    EXPECT_EQ(read(fds[0], &c, 1), 1);
    return c;
  };

  EXPECT_EQ(wait_result(other(seconds{60})), 'h');
  EXPECT_EQ(locks.heartbeat(s.session_id, mine.holder_id), true);
  EXPECT_EQ(wait_result(other(seconds{61})), 'a');
  // The takeover is visible here: this holder's heartbeat now fails and the row names the other process.
  EXPECT_EQ(locks.heartbeat(s.session_id, mine.holder_id), false);
  auto now_held = locks.get_required(s.session_id);
  ASSERT_TRUE(now_held);
  EXPECT_NE(now_held->pid, getpid());
  EXPECT_EQ(now_held->holder_kind, "cli");

  // Several processes racing for one stale lock: exactly one wins. The winner runs until all have
  // answered: a holder that ended would be taken over at once.
  constexpr int kRacers = 4;
  std::string results;
  for (const std::string& answer : vantro::testing::run_in_processes(
           kRacers, [&](int) { return std::string(1, try_acquire(seconds{200})); }, true))
    results += answer;
  EXPECT_EQ(std::count(results.begin(), results.end(), 'a'), 1) << results;
  EXPECT_EQ(std::count(results.begin(), results.end(), 'h'), kRacers - 1) << results;
  close(fds[0]);
  close(fds[1]);
}

// A holder killed on this machine leaves a row with a fresh heartbeat: it is taken over at once, and it is
// listed among the abandoned ones. A row of an unknown host waits for its heartbeat to go stale.
TEST_F(LockTest, AHolderGoneFromThisMachineIsTakenOverAtOnce) {
  auto s = new_session();
  const auto path = dir / "state.db";
  const auto out = vantro::testing::run_in_processes(1, [&](int) {
    auto other_conn = open_state_db(path);
    if (!other_conn) return std::string("e");
    auto r = LockStore(*other_conn, clock).acquire(s.session_id, TurnId::generate(), "desktop");
    return std::string(r && std::holds_alternative<Acquired>(*r) ? "a" : "e");
  });
  ASSERT_EQ(out[0], "a");
  const SessionLock dead = must(locks.get_required(s.session_id));
  EXPECT_NE(dead.pid, getpid());
  EXPECT_TRUE(dead.holder_host && dead.holder_start_ticks);
  EXPECT_EQ(must(locks.list_stale(clock.now())).size(), 1u);
  auto taken = acquired(locks.acquire(s.session_id, TurnId::generate(), "cli"));
  EXPECT_NE(taken.holder_id, dead.holder_id);
  EXPECT_EQ(taken.pid, getpid());

  // The same dead process, recorded as running elsewhere.
  auto far = new_session();
  sql("INSERT INTO session_locks (session_id, turn_id, holder_id, pid, holder_host, holder_start_ticks, acquired_at,"
      " heartbeat_at) SELECT '" +
      far.session_id.to_string() + "', turn_id, '" + HolderId::generate().to_string() + "', " +
      std::to_string(dead.pid) + ", 'elsewhere', " + std::to_string(*dead.holder_start_ticks) +
      ", acquired_at, heartbeat_at FROM session_locks");
  held(locks.acquire(far.session_id, TurnId::generate(), "cli"));
  clock.advance(seconds{61});
  acquired(locks.acquire(far.session_id, TurnId::generate(), "cli"));
}
