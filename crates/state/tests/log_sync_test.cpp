// The handle's syncs of the log: what each covers, which ones it can skip, and that other threads use the
// connection while the disk works. A file layer under the database counts the log's writes since its last sync
// and can hold a sync of the log until the test lets it go.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <algorithm>

#include "vantro/state/state_db.hpp"
#include "vantro/store/open.hpp"
#include "vantro/testing/expected.hpp"
#include "vantro/testing/sqlite_file_layer.hpp"
#include "vantro/testing/temp_dir.hpp"

namespace vantro::state {
namespace {

using vantro::testing::must;

struct LogWatch {
  std::mutex mutex;
  std::condition_variable changed;
  int writes = 0;
  int synced_writes = 0;  // the most writes made before a sync that ended
  int syncs = 0;
  bool hold_next_sync = false;
  bool sync_held = false;
  // The next sync fails, as an fdatasync whose write-back failed does: the kernel tells that once, and the next
  // sync of the file then succeeds though the pages it lost stay lost.
  bool fail_next_sync = false;
};
LogWatch watch;
int watched_write(sqlite3_file* f, const void* in, int n, sqlite3_int64 at) {
  if (vantro::testing::layer_file(f).is_log()) {
    std::lock_guard lock(watch.mutex);
    ++watch.writes;
  }
  return vantro::testing::layer_write(f, in, n, at);
}
// A sync counts only the writes made before it began, as fdatasync does. The next one to begin may be held there
// until the test lets it go.
int watched_sync(sqlite3_file* f, int flags) {
  if (!vantro::testing::layer_file(f).is_log()) return vantro::testing::layer_sync(f, flags);
  std::unique_lock lock(watch.mutex);
  const int before = watch.writes;
  if (std::exchange(watch.hold_next_sync, false)) {
    watch.sync_held = true;
    watch.changed.notify_all();
    watch.changed.wait(lock, [] { return !watch.sync_held; });
  }
  if (std::exchange(watch.fail_next_sync, false)) return SQLITE_IOERR_FSYNC;
  lock.unlock();
  const int rc = vantro::testing::layer_sync(f, flags);
  lock.lock();
  if (rc == SQLITE_OK) {
    watch.synced_writes = std::max(watch.synced_writes, before);
    ++watch.syncs;
  }
  return rc;
}
constexpr sqlite3_io_methods watched_methods =
    vantro::testing::layer_methods({.write = watched_write, .sync = watched_sync});

// The layer is a base so that the database opens through it.
class LogSyncTest : private vantro::testing::SqliteFileLayer, public ::testing::Test {
 protected:
  LogSyncTest() : SqliteFileLayer("log_sync_test", watched_methods), db(must(store::open_state_db(dir / "state.db"))) {
    std::lock_guard lock(watch.mutex);
    watch.synced_writes = watch.writes;
    watch.syncs = 0;
  }

  void commit(int n) const {
    VANTRO_ASSERT_OK(db.with([&](auto& conn, auto&) {
      return conn.execute_batch("CREATE TABLE IF NOT EXISTS kept (n INTEGER); INSERT INTO kept VALUES (" +
                                std::to_string(n) + ");");
    }));
  }
  // Commit 1 on the disk, commit 2 not yet, and the next sync of the log fails.
  void one_commit_unsynced_and_the_next_sync_failing() const {
    commit(1);
    VANTRO_ASSERT_OK(db.sync_commits());
    commit(2);
    std::lock_guard lock(watch.mutex);
    watch.fail_next_sync = true;
  }
  // An early sync, seen through by the handle's thread before this returns, with the room it makes after it.
  void sync_early() const {
    hold_sync_ahead(true);
    release_held_sync();
    db.wait_ahead();
  }
  // A sync started ahead, held in the file layer at its fdatasync when this returns.
  void hold_sync_ahead(bool early = false) const {
    std::unique_lock lock(watch.mutex);
    watch.hold_next_sync = true;
    lock.unlock();
    db.sync_commits_ahead(early);
    lock.lock();
    watch.changed.wait(lock, [] { return watch.sync_held; });
  }
  static void release_held_sync() {
    std::lock_guard lock(watch.mutex);
    watch.sync_held = false;
    watch.changed.notify_all();
  }
  static int unsynced() {
    std::lock_guard lock(watch.mutex);
    return watch.writes - watch.synced_writes;
  }
  static int syncs() {
    std::lock_guard lock(watch.mutex);
    return watch.syncs;
  }

  vantro::testing::TempDir dir;  // before the handle, which opens its file
  StateDb db;
};

TEST_F(LogSyncTest, ASyncCoversEveryCommitBeforeItAndOneWithNothingNewTouchesNoDisk) {
  commit(1);
  VANTRO_ASSERT_OK(db.sync_commits());
  EXPECT_EQ(unsynced(), 0);
  const int after_first = syncs();
  VANTRO_ASSERT_OK(db.sync_commits());
  EXPECT_EQ(syncs(), after_first);

  // A commit after a sync was started ahead is synced by the wait for it.
  commit(2);
  db.sync_commits_ahead();
  commit(3);
  VANTRO_ASSERT_OK(db.sync_commits());
  EXPECT_EQ(unsynced(), 0);
  db.sync_commits_ahead();
  VANTRO_ASSERT_OK(db.sync_commits());
  EXPECT_EQ(unsynced(), 0);
}

// A sync through the commits counted at a moment covers them and waits for none made since: a request's sync
// leaves what was stored after the request was built to the next one.
TEST_F(LogSyncTest, ASyncThroughAnEarlierCountLeavesTheLaterCommits) {
  commit(1);
  const std::uint64_t through = db.commits_made();
  VANTRO_ASSERT_OK(db.sync_commits());
  commit(2);
  const int before = syncs();
  VANTRO_ASSERT_OK(db.sync_commits(through));
  EXPECT_EQ(syncs(), before);
  EXPECT_GT(unsynced(), 0);
  VANTRO_ASSERT_OK(db.sync_commits());
  EXPECT_EQ(syncs(), before + 1);
  EXPECT_EQ(unsynced(), 0);
}

// While the disk works on a sync started ahead, another thread reads and commits, and a sync that must cover that
// commit too starts beside the one under way instead of waiting for it.
TEST_F(LogSyncTest, TheConnectionAndALaterSyncGoOnWhileTheLogIsSynced) {
  commit(1);
  VANTRO_ASSERT_OK(db.sync_commits());
  commit(2);
  hold_sync_ahead();

  auto meanwhile = std::async(std::launch::async, [&] {
    commit(3);
    return db.sync_commits().has_value();
  });
  const bool done = meanwhile.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  release_held_sync();
  ASSERT_TRUE(done) << "the connection or the later sync waited for the held sync";
  EXPECT_TRUE(meanwhile.get());
  EXPECT_EQ(unsynced(), 0);
  VANTRO_ASSERT_OK(db.sync_commits());
  EXPECT_EQ(unsynced(), 0);
}

// A fork made while a sync of the log is under way waits for it: the child has none of this process's threads,
// and a lock that the sync held inside SQLite would stay held there for good.
std::atomic<bool> forking{false};
TEST_F(LogSyncTest, AForkWaitsForASyncUnderWay) {
  static const int noticed = ::pthread_atfork([] { forking = true; }, nullptr, nullptr);
  ASSERT_EQ(noticed, 0);
  commit(1);
  VANTRO_ASSERT_OK(db.sync_commits());
  commit(2);
  hold_sync_ahead();

  forking = false;
  std::atomic<bool> released{false};
  auto forked = std::async(std::launch::async, [&] {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    const bool after_release = released.load();
    int status = 0;
    ::waitpid(child, &status, 0);
    return after_release;
  });
  // The handlers registered last run first: this one says the fork has begun, the handle's waits next.
  while (!forking) std::this_thread::yield();
  released = true;
  release_held_sync();
  EXPECT_TRUE(forked.get()) << "the fork went on while a sync was under way";
  VANTRO_ASSERT_OK(db.sync_commits());
}

// A sync started ahead fails while nothing waits for it: the wait that follows fails too, although its own sync,
// made after, succeeds, since that success proves nothing about the pages the failed one lost.
TEST_F(LogSyncTest, ASyncAheadThatFailsFailsTheWaitAfterIt) {
  one_commit_unsynced_and_the_next_sync_failing();
  sync_early();
  const auto waited = db.sync_commits();
  ASSERT_FALSE(waited.has_value()) << "a failed sync of the log was forgotten";
  ASSERT_TRUE(waited.error().is<store::StoreError::Sqlite>());
  EXPECT_EQ(std::get<store::StoreError::Sqlite>(waited.error().value).error.extended_code, SQLITE_IOERR_FSYNC);
  // Told once: the next wait syncs again and answers for itself.
  commit(3);
  VANTRO_ASSERT_OK(db.sync_commits());
  EXPECT_EQ(unsynced(), 0);
}

// A failed sync may have lost the pages of every commit it covered, whoever made them: each waiter with one of
// those commits is told, not only the first, though the waiters' own syncs that follow succeed.
TEST_F(LogSyncTest, AFailedSyncIsToldToEveryWaiterWhoseCommitsItCovered) {
  one_commit_unsynced_and_the_next_sync_failing();
  sync_early();
  // Two threads whose commits were both in the failed sync, as two turns sharing the handle.
  for (const char* waiter : {"first", "second"}) {
    const auto waited = std::async(std::launch::async, [&] { return db.sync_commits(); }).get();
    EXPECT_FALSE(waited.has_value()) << "the " << waiter << " waiter was told its commits are on the disk";
  }
  commit(3);
  VANTRO_ASSERT_OK(db.sync_commits());
}

// A commit made while a sync is at its fdatasync may have its pages written back then, and their loss told to
// that sync alone: every waiter for it is told as well.
TEST_F(LogSyncTest, ACommitMadeWhileASyncFailedIsToldAsLostToEveryWaiter) {
  one_commit_unsynced_and_the_next_sync_failing();
  hold_sync_ahead();
  commit(3);
  release_held_sync();
  db.wait_ahead();
  for (const char* waiter : {"first", "second"}) {
    const auto waited = std::async(std::launch::async, [&] { return db.sync_commits(); }).get();
    EXPECT_FALSE(waited.has_value()) << "the " << waiter << " waiter was told its commits are on the disk";
  }
}

// The same when the failed sync is a waiter's own: another waiter that counted on it is told too.
TEST_F(LogSyncTest, AWaitersFailedSyncIsToldToTheWaitersThatCountedOnIt) {
  commit(1);
  VANTRO_ASSERT_OK(db.sync_commits());
  commit(2);
  std::unique_lock lock(watch.mutex);
  watch.hold_next_sync = true;
  watch.fail_next_sync = true;
  auto first = std::async(std::launch::async, [&] { return db.sync_commits(); });
  watch.changed.wait(lock, [] { return watch.sync_held; });
  lock.unlock();
  auto second = std::async(std::launch::async, [&] { return db.sync_commits(); });
  release_held_sync();
  EXPECT_FALSE(first.get().has_value());
  EXPECT_FALSE(second.get().has_value()) << "a waiter was told its commits are on the disk";
}

// An early sync makes room past the log's frames; what a kill then leaves is read back whole, every commit and
// no more, by a connection that recovers the log from the file alone.
TEST_F(LogSyncTest, ALogGrownAheadReadsBackEveryCommitAfterAKill) {
  commit(1);
  VANTRO_ASSERT_OK(db.sync_commits());
  const auto log = dir / "state.db-wal";
  const auto before = std::filesystem::file_size(log);
  commit(2);
  sync_early();
  VANTRO_ASSERT_OK(db.sync_commits());
  EXPECT_GT(std::filesystem::file_size(log), before);
  for (int n = 3; n <= 6; ++n) commit(n);
  VANTRO_ASSERT_OK(db.sync_commits());
  commit(7);  // not synced: a kill, not a power cut, keeps it too

  vantro::testing::TempDir copy;
  for (const char* name : {"state.db", "state.db-wal"}) std::filesystem::copy_file(dir / name, copy / name);
  auto reopened = must(store::sqlite::Connection::open(copy / "state.db"));
  auto rows = must(reopened.prepare("SELECT COUNT(*), SUM(n) FROM kept"));
  ASSERT_TRUE(must(rows.step()));
  EXPECT_EQ(must(rows.int64(0)), 7);
  EXPECT_EQ(must(rows.int64(1)), 28);
}

// The room an early sync makes waits until that sync is done: growing holds the connection, which the thread
// that asked is about to use. The zeros and the file's new size are synced then by the handle's own thread,
// so a sync waited for later has only its own frames to write.
TEST_F(LogSyncTest, AnEarlySyncGrowsTheLogOnlyOnceItsCommitsAreOnTheDisk) {
  commit(1);
  VANTRO_ASSERT_OK(db.sync_commits());
  commit(2);
  const auto log = dir / "state.db-wal";
  const auto before = std::filesystem::file_size(log);
  hold_sync_ahead(true);
  EXPECT_EQ(std::filesystem::file_size(log), before) << "the log grew before the commits it was asked for were synced";
  commit(3);  // the connection is free while the disk works
  release_held_sync();
  db.wait_ahead();
  EXPECT_GT(std::filesystem::file_size(log), before + 8192);
  EXPECT_EQ(unsynced(), 0) << "the room made ahead was left for a sync that is waited for";
  const int synced = syncs();
  commit(4);
  VANTRO_ASSERT_OK(db.sync_commits());
  EXPECT_EQ(syncs(), synced + 1);
  EXPECT_EQ(unsynced(), 0);
}

// Another connection, here or in another process, may be appending to the log: none grows it while one holds
// the log's write lock.
TEST_F(LogSyncTest, TheLogGrowsOnlyWhileNoOtherConnectionMayAppend) {
  commit(1);
  VANTRO_ASSERT_OK(db.sync_commits());
  const auto log = dir / "state.db-wal";
  commit(2);
  auto other = must(store::sqlite::Connection::open(dir / "state.db"));
  VANTRO_ASSERT_OK(other.execute_batch("BEGIN IMMEDIATE"));
  const auto before = std::filesystem::file_size(log);
  sync_early();
  VANTRO_ASSERT_OK(db.sync_commits());
  EXPECT_EQ(std::filesystem::file_size(log), before);

  VANTRO_ASSERT_OK(other.execute_batch("ROLLBACK"));
  commit(3);
  sync_early();
  VANTRO_ASSERT_OK(db.sync_commits());
  EXPECT_GT(std::filesystem::file_size(log), before + 8192);
}

}  // namespace
}  // namespace vantro::state
