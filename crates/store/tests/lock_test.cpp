#include "vantro/store/lock.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fixture.hpp"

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
  auto first = acquired(locks.acquire(s.session_id, TurnId::generate(), std::nullopt));
  clock.advance(seconds{60});
  held(locks.acquire(s.session_id, TurnId::generate(), std::nullopt));
  EXPECT_TRUE(must(locks.list_stale(clock.now())).empty());

  clock.advance(nanoseconds{1});
  EXPECT_EQ(must(locks.list_stale(clock.now())).size(), 1u);
  const auto turn = TurnId::generate();
  auto taken = acquired(locks.acquire(s.session_id, turn, "cli"));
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

  auto other = [&](seconds ahead) {
    return spawn(fds[1], [&]() -> char {
      auto other_conn = open_state_db(path);
      if (!other_conn) return 'e';
      ManualClock later(clock.now() + ahead);
      auto r = LockStore(*other_conn, later).acquire(s.session_id, TurnId::generate(), "cli");
      if (!r) return 'e';
      return std::holds_alternative<Acquired>(*r) ? 'a' : 'h';
    });
  };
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

  // Several processes racing for one stale lock: exactly one wins.
  constexpr int kRacers = 4;
  std::vector<pid_t> racers;
  for (int i = 0; i < kRacers; ++i) racers.push_back(other(seconds{200}));
  std::string results;
  for (pid_t pid : racers) results += wait_result(pid);
  EXPECT_EQ(std::count(results.begin(), results.end(), 'a'), 1) << results;
  EXPECT_EQ(std::count(results.begin(), results.end(), 'h'), kRacers - 1) << results;
  close(fds[0]);
  close(fds[1]);
}
