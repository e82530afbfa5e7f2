#include "vantro/store/open.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "state_image.hpp"
#include "vantro/common/atomic_file.hpp"
#include "vantro/store/limits.hpp"
#include "vantro/store/migrations.hpp"

namespace vantro::store {

namespace {

std::unexpected<StoreError> fail(sqlite::SqliteError e) { return std::unexpected(StoreError::sqlite(std::move(e))); }

// The durability every connection runs with; a new file's first write steps below it for a moment.
constexpr const char* kSynchronous = "PRAGMA synchronous = NORMAL";

// journal_mode answers with a row; the mode it reports is not checked (some file systems cannot do
// WAL). SQLite answers busy here at once, without its busy handler, while another process switches
// the same new file: retry within the busy timeout.
std::expected<void, sqlite::SqliteError> enter_wal_mode(sqlite::Connection& conn) {
  const auto deadline = std::chrono::steady_clock::now() + kBusyTimeout;
  for (std::chrono::milliseconds pause{1};; pause = std::min(pause * 2, std::chrono::milliseconds{50})) {
    auto stmt = conn.prepare("PRAGMA journal_mode = WAL");
    if (!stmt) return std::unexpected(stmt.error());
    auto r = stmt->step();
    if (r) return {};
    if (!r.error().is_busy() || std::chrono::steady_clock::now() >= deadline) return std::unexpected(r.error());
    std::this_thread::sleep_for(pause);
  }
}

bool absent(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// A new file is the prebuilt empty database, written whole and synced before it gets its name: a crash leaves
// either no file or a complete one. An existing file (even an empty one another process just made) is left
// to the steps below, and so is a missing one beside a left-over WAL, which SQLite discards only for an
// empty file: the image would take the WAL's pages in.
bool needs_new_file(const std::filesystem::path& path) {
  return absent(path.string()) && absent(path.string() + "-wal");
}

std::unexpected<StoreError> cannot_create(const common::FileError& e) {
  sqlite::SqliteError error{SQLITE_CANTOPEN, SQLITE_CANTOPEN, "unable to create database file: " + e.message()};
  if (e.code.category() == std::generic_category() || e.code.category() == std::system_category())
    error.system_errno = e.code.value();
  error.path = e.path.string();
  return fail(std::move(error));
}

// The database holds every transcript: only its owner reads it. SQLite gives a new -wal and -shm the main
// file's mode.
const common::AtomicWriteOptions kPrivate{.mode = 0600};

// A file that an older program made readable to others is narrowed before its -wal and -shm are made or
// used again; one that is not ours is left as it is.
void keep_private(const std::filesystem::path& path) {
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const std::string name = path.string() + suffix;
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    if ((st.st_mode & 077) != 0) ::fchmodat(AT_FDCWD, name.c_str(), st.st_mode & 0700, AT_SYMLINK_NOFOLLOW);
  }
}

struct Placed {
  bool made = false;  // by this call (another process may have made the file first)
  // The folder's sync of a name given while the opening goes on, waited for before the first write.
  std::optional<std::future<std::expected<void, common::FileError>>> synced{};
};

std::expected<Placed, StoreError> place_empty_database(const std::filesystem::path& path,
                                                       std::optional<common::StagedFile> staged, const Beside& beside) {
  if (!needs_new_file(path)) return Placed{};
  if (!staged || !beside) {
    auto placed = staged ? staged->place() : common::create_file_exclusive(path, empty_state_image(), kPrivate);
    if (placed) return Placed{.made = *placed};
    return cannot_create(placed.error());
  }
  auto linked = staged->link();
  if (!linked) return cannot_create(linked.error());
  if (!*linked) return Placed{};
  auto file = std::make_shared<common::StagedFile>(std::move(*staged));
  auto synced = std::make_shared<std::promise<std::expected<void, common::FileError>>>();
  Placed placed{.made = true, .synced = synced->get_future()};
  beside([file, synced] { synced->set_value(file->sync_folder()); });
  return placed;
}

std::expected<void, StoreError> wait_for_name(Placed& placed) {
  if (!placed.synced) return {};
  auto synced = placed.synced->get();
  if (!synced) return cannot_create(synced.error());
  return {};
}

// A lock held beyond the busy timeout is named as what it is.
std::expected<sqlite::Transaction, StoreError> begin_write(sqlite::Connection& conn) {
  auto tx = sqlite::Transaction::begin(conn, sqlite::Transaction::Kind::immediate);
  if (tx) return std::move(*tx);
  auto error = std::move(tx.error());
  if (error.is_busy()) error.text = "another process holds its write lock: " + error.text;
  return fail(std::move(error));
}

// An up-to-date file is only read while it opens. Another process holding its write lock beyond the busy
// timeout would otherwise let the open succeed and make every later write wait the timeout out and fail.
std::expected<void, StoreError> take_write_lock_once(sqlite::Connection& conn) {
  auto tx = begin_write(conn);
  if (!tx) return std::unexpected(std::move(tx.error()));
  if (auto c = tx->commit(); !c) return fail(c.error());
  return {};
}

// On a file this process just made, the write lock is taken with a write of page 1 as it is, the first frame of
// the new WAL, and without the sync SQLite gives a new WAL's header. That sync keeps frames of an earlier
// generation of the WAL from passing as current after a power cut; a first WAL has none, and until its first
// checkpoint (which syncs it) losing it loses only what synchronous = NORMAL may lose anyway. The start's first
// real write then appends without a sync.
std::expected<void, StoreError> take_write_lock_starting_wal(sqlite::Connection& conn) {
  if (auto r = conn.execute_batch("PRAGMA synchronous = OFF"); !r) return fail(r.error());
  auto written = [&]() -> std::expected<void, StoreError> {
    auto tx = begin_write(conn);
    if (!tx) return std::unexpected(std::move(tx.error()));
    // A newer program may have upgraded the file since migrate() looked: its version is not to be written over.
    auto now = conn.pragma_int("user_version");
    if (!now) return fail(now.error());
    if (*now != kSchemaVersion)
      return fail(sqlite::SqliteError{1, 1, "state.db was upgraded by a newer program while opening"});
    if (auto r = conn.execute_batch("PRAGMA user_version = " + std::to_string(kSchemaVersion)); !r)
      return fail(r.error());
    if (auto c = tx->commit(); !c) return fail(c.error());
    return {};
  }();
  if (auto r = conn.execute_batch(kSynchronous); !r) return fail(r.error());
  return written;
}

// A log left larger than the limit (a reader held it while the last run wrote) is checkpointed and cut to nothing
// now, so that the next start does not read it again. Only when no reader holds it: the attempt waits for no one,
// and a busy log is cut back by the limit once a later checkpoint completes.
void shrink_large_log(sqlite::Connection& conn, const std::filesystem::path& path) {
  struct stat st {};
  if (::stat((path.string() + "-wal").c_str(), &st) != 0 || st.st_size <= kLogSizeLimit) return;
  auto timeout = conn.pragma_int("busy_timeout");
  if (!timeout || !conn.set_busy_timeout(0)) return;
  (void)sqlite3_wal_checkpoint_v2(conn.handle(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  (void)conn.set_busy_timeout(static_cast<int>(*timeout));
}

}  // namespace

std::expected<void, StoreError> migrate(sqlite::Connection& conn) {
  auto steps = migrations();
  auto version = conn.pragma_int("user_version");
  if (!version) return fail(version.error());
  if (*version > kSchemaVersion) {
    return fail(sqlite::SqliteError{1, 1,
                                    "state.db has schema version " + std::to_string(*version) +
                                        ", newer than the newest this program knows (" +
                                        std::to_string(kSchemaVersion) + "); refusing to open it"});
  }
  if (*version == kSchemaVersion) return {};
  // Every pending step in one transaction: a new file is made in one commit, and a failing step leaves the
  // file at the version it had.
  auto tx = sqlite::Transaction::begin(conn, sqlite::Transaction::Kind::immediate);
  if (!tx) return fail(tx.error());
  // Another process may have applied steps while we waited for the write lock.
  auto now = conn.pragma_int("user_version");
  if (!now) return fail(now.error());
  if (*now > kSchemaVersion)
    return fail(sqlite::SqliteError{1, 1, "state.db was upgraded by a newer program while opening"});
  for (auto n = *now + 1; n <= kSchemaVersion; ++n)
    if (auto r = conn.execute_batch(steps[static_cast<std::size_t>(n - 1)]); !r) return fail(r.error());
  if (*now < kSchemaVersion) {
    if (auto r = conn.execute_batch("PRAGMA user_version = " + std::to_string(kSchemaVersion)); !r)
      return fail(r.error());
  }
  if (auto c = tx->commit(); !c) return fail(c.error());
  return {};
}

std::optional<common::StagedFile> stage_state_db(const std::filesystem::path& path) {
  if (!needs_new_file(path)) return std::nullopt;
  auto staged = common::StagedFile::write(path, empty_state_image(), kPrivate);
  if (!staged) return std::nullopt;
  return std::move(*staged);
}

std::expected<sqlite::Connection, StoreError> open_state_db(const std::filesystem::path& path,
                                                            std::optional<common::StagedFile> staged,
                                                            const Beside& beside) {
  auto placed = place_empty_database(path, std::move(staged), beside);
  if (!placed) return std::unexpected(std::move(placed.error()));
  keep_private(path);
  auto conn = sqlite::Connection::open(path, sqlite::OpenMode::read_write_create);
  if (!conn) return fail(conn.error());
  if (auto r = conn->set_busy_timeout(static_cast<int>(kBusyTimeout.count())); !r) return fail(r.error());
  // The switch to WAL writes the file's first page: it is synced (the default), so that a power cut cannot
  // leave a header the next start refuses. The schema's commit in WAL needs no sync: losing it leaves an
  // empty file, which the next open fills again.
  if (auto r = enter_wal_mode(*conn); !r) return fail(r.error());
  if (auto r =
          conn->execute_batch(std::string(kSynchronous) + "; PRAGMA foreign_keys = ON; PRAGMA journal_size_limit = " +
                              std::to_string(kLogSizeLimit) + ";");
      !r)
    return fail(r.error());
  // The last connection to close would checkpoint, sync twice and remove the WAL while the program exits. The
  // WAL it leaves holds only commits as durable as synchronous = NORMAL makes them while the program runs; the
  // next opening (or the sqlite3 program) reads it, and the running checkpoints keep it small.
  if (sqlite3_db_config(conn->handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr) != SQLITE_OK)
    return fail(conn->last_error(sqlite3_errcode(conn->handle())));
  // Transcripts are read whole by every projection: keep them in memory rather than re-reading pages.
  if (auto r = conn->execute_batch("PRAGMA cache_size = -32768; PRAGMA mmap_size = 268435456;"); !r)
    return fail(r.error());
  if (auto named = wait_for_name(*placed); !named) return std::unexpected(std::move(named.error()));
  if (auto m = migrate(*conn); !m) return std::unexpected(std::move(m.error()));
  if (auto w = placed->made ? take_write_lock_starting_wal(*conn) : take_write_lock_once(*conn); !w)
    return std::unexpected(std::move(w.error()));
  shrink_large_log(*conn, path);
  return std::move(*conn);
}

}  // namespace vantro::store
