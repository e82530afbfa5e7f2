// The handle's syncs of the log: what each covers, which ones it can skip, and that other threads use the
// connection while the disk works. A file layer under the database counts the log's writes since its last sync
// and can hold a sync of the log until the test lets it go.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <new>
#include <utility>
#include <algorithm>

#include "vantro/state/state_db.hpp"
#include "vantro/store/open.hpp"
#include "vantro/testing/expected.hpp"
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
sqlite3_vfs* real_vfs = nullptr;

struct WatchedFile {
  sqlite3_file base;
  sqlite3_file* real;
  bool is_log;
};

sqlite3_file* real_of(sqlite3_file* f) { return reinterpret_cast<WatchedFile*>(f)->real; }
bool is_log(sqlite3_file* f) { return reinterpret_cast<WatchedFile*>(f)->is_log; }

int watched_close(sqlite3_file* f) {
  auto* file = reinterpret_cast<WatchedFile*>(f);
  const int rc = file->real->pMethods->xClose(file->real);
  sqlite3_free(file->real);
  file->~WatchedFile();
  return rc;
}
int watched_read(sqlite3_file* f, void* out, int n, sqlite3_int64 at) {
  return real_of(f)->pMethods->xRead(real_of(f), out, n, at);
}
int watched_write(sqlite3_file* f, const void* in, int n, sqlite3_int64 at) {
  if (is_log(f)) {
    std::lock_guard lock(watch.mutex);
    ++watch.writes;
  }
  return real_of(f)->pMethods->xWrite(real_of(f), in, n, at);
}
int watched_truncate(sqlite3_file* f, sqlite3_int64 size) { return real_of(f)->pMethods->xTruncate(real_of(f), size); }
// A sync counts only the writes made before it began, as fdatasync does. The next one to begin may be held there
// until the test lets it go.
int watched_sync(sqlite3_file* f, int flags) {
  if (!is_log(f)) return real_of(f)->pMethods->xSync(real_of(f), flags);
  std::unique_lock lock(watch.mutex);
  const int before = watch.writes;
  if (std::exchange(watch.hold_next_sync, false)) {
    watch.sync_held = true;
    watch.changed.notify_all();
    watch.changed.wait(lock, [] { return !watch.sync_held; });
  }
  if (std::exchange(watch.fail_next_sync, false)) return SQLITE_IOERR_FSYNC;
  lock.unlock();
  const int rc = real_of(f)->pMethods->xSync(real_of(f), flags);
  lock.lock();
  if (rc == SQLITE_OK) {
    watch.synced_writes = std::max(watch.synced_writes, before);
    ++watch.syncs;
  }
  return rc;
}
int watched_size(sqlite3_file* f, sqlite3_int64* out) { return real_of(f)->pMethods->xFileSize(real_of(f), out); }
int watched_lock(sqlite3_file* f, int level) { return real_of(f)->pMethods->xLock(real_of(f), level); }
int watched_unlock(sqlite3_file* f, int level) { return real_of(f)->pMethods->xUnlock(real_of(f), level); }
int watched_reserved(sqlite3_file* f, int* out) { return real_of(f)->pMethods->xCheckReservedLock(real_of(f), out); }
int watched_control(sqlite3_file* f, int op, void* arg) {
  return real_of(f)->pMethods->xFileControl(real_of(f), op, arg);
}
int watched_sector(sqlite3_file* f) { return real_of(f)->pMethods->xSectorSize(real_of(f)); }
int watched_device(sqlite3_file* f) { return real_of(f)->pMethods->xDeviceCharacteristics(real_of(f)); }
int watched_shm_map(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
  return real_of(f)->pMethods->xShmMap(real_of(f), region, size, extend, out);
}
int watched_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
  return real_of(f)->pMethods->xShmLock(real_of(f), offset, n, flags);
}
void watched_shm_barrier(sqlite3_file* f) { real_of(f)->pMethods->xShmBarrier(real_of(f)); }
int watched_shm_unmap(sqlite3_file* f, int remove) { return real_of(f)->pMethods->xShmUnmap(real_of(f), remove); }

// Version 2: no memory-mapped access, so every write passes through here.
const sqlite3_io_methods watched_methods = {2,
                                            watched_close,
                                            watched_read,
                                            watched_write,
                                            watched_truncate,
                                            watched_sync,
                                            watched_size,
                                            watched_lock,
                                            watched_unlock,
                                            watched_reserved,
                                            watched_control,
                                            watched_sector,
                                            watched_device,
                                            watched_shm_map,
                                            watched_shm_lock,
                                            watched_shm_barrier,
                                            watched_shm_unmap,
                                            nullptr,
                                            nullptr};

int watched_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
  auto* real = static_cast<sqlite3_file*>(sqlite3_malloc(real_vfs->szOsFile));
  if (!real) return SQLITE_NOMEM;
  if (const int rc = real_vfs->xOpen(real_vfs, name, real, flags, out_flags); rc != SQLITE_OK) {
    sqlite3_free(real);
    f->pMethods = nullptr;
    return rc;
  }
  new (f) WatchedFile{{&watched_methods}, real, (flags & SQLITE_OPEN_WAL) != 0};
  return SQLITE_OK;
}

// The default file layer while it lives, so that the database opens through it.
class WatchedVfs {
 public:
  WatchedVfs() {
    real_vfs = sqlite3_vfs_find(nullptr);
    vfs_ = *real_vfs;
    vfs_.zName = "log_sync_test";
    vfs_.szOsFile = static_cast<int>(sizeof(WatchedFile));
    vfs_.pNext = nullptr;
    vfs_.xOpen = watched_open;
    sqlite3_vfs_register(&vfs_, 1);
  }
  ~WatchedVfs() {
    sqlite3_vfs_register(real_vfs, 1);
    sqlite3_vfs_unregister(&vfs_);
  }
  WatchedVfs(const WatchedVfs&) = delete;
  WatchedVfs& operator=(const WatchedVfs&) = delete;

 private:
  sqlite3_vfs vfs_{};
};

class LogSyncTest : private WatchedVfs, public ::testing::Test {
 protected:
  LogSyncTest() : db(must(store::open_state_db(dir / "state.db"))) {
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
  // An early sync, seen through to its fdatasync by the handle's thread before this returns.
  void sync_early() const {
    std::unique_lock lock(watch.mutex);
    watch.hold_next_sync = true;
    lock.unlock();
    db.sync_commits_ahead(true);
    lock.lock();
    watch.changed.wait(lock, [] { return watch.sync_held; });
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

// While the disk works on a sync started ahead, another thread reads and commits, and a sync that must cover that
// commit too starts beside the one under way instead of waiting for it.
TEST_F(LogSyncTest, TheConnectionAndALaterSyncGoOnWhileTheLogIsSynced) {
  commit(1);
  VANTRO_ASSERT_OK(db.sync_commits());
  commit(2);
  std::unique_lock lock(watch.mutex);
  watch.hold_next_sync = true;
  lock.unlock();
  db.sync_commits_ahead();
  lock.lock();
  watch.changed.wait(lock, [] { return watch.sync_held; });
  lock.unlock();

  auto meanwhile = std::async(std::launch::async, [&] {
    commit(3);
    return db.sync_commits().has_value();
  });
  const bool done = meanwhile.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  lock.lock();
  watch.sync_held = false;
  watch.changed.notify_all();
  lock.unlock();
  ASSERT_TRUE(done) << "the connection or the later sync waited for the held sync";
  EXPECT_TRUE(meanwhile.get());
  EXPECT_EQ(unsynced(), 0);
  VANTRO_ASSERT_OK(db.sync_commits());
  EXPECT_EQ(unsynced(), 0);
}

// A sync started ahead fails while nothing waits for it: the wait that follows fails too, although its own sync,
// made after, succeeds, since that success proves nothing about the pages the failed one lost.
TEST_F(LogSyncTest, ASyncAheadThatFailsFailsTheWaitAfterIt) {
  commit(1);
  VANTRO_ASSERT_OK(db.sync_commits());
  commit(2);
  {
    std::lock_guard lock(watch.mutex);
    watch.fail_next_sync = true;
  }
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
