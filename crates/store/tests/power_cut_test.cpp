// A power cut right after the first start: every byte written since its file's last sync reads back
// as zero, the worst a file system with delayed allocation leaves. The next start must open the home.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "temp_dir.hpp"
#include "vantro/store/migrations.hpp"
#include "vantro/store/open.hpp"
#include "vantro/testing/expected.hpp"
#include "vantro/testing/sqlite_file_layer.hpp"

namespace {

using Ranges = std::vector<std::pair<sqlite3_int64, int>>;

// What each file has had written since it was last synced.
struct Unsynced {
  std::mutex mu;
  std::map<std::string, Ranges> by_path;
};
Unsynced unsynced;
// Writes left before the process kills itself; negative: never.
int writes_before_kill = -1;
int writes_seen = 0;

int cut_write(sqlite3_file* f, const void* in, int n, sqlite3_int64 at) {
  if (writes_before_kill == 0) ::raise(SIGKILL);
  if (writes_before_kill > 0) --writes_before_kill;
  ++writes_seen;
  {
    std::lock_guard lock(unsynced.mu);
    unsynced.by_path[vantro::testing::layer_file(f).path].emplace_back(at, n);
  }
  return vantro::testing::layer_write(f, in, n, at);
}
int cut_sync(sqlite3_file* f, int flags) {
  const int rc = vantro::testing::layer_sync(f, flags);
  if (rc == SQLITE_OK) {
    std::lock_guard lock(unsynced.mu);
    unsynced.by_path.erase(vantro::testing::layer_file(f).path);
  }
  return rc;
}
constexpr sqlite3_io_methods cut_methods = vantro::testing::layer_methods({.write = cut_write, .sync = cut_sync});

int cut_delete(sqlite3_vfs* vfs, const char* name, int sync_dir) {
  {
    std::lock_guard lock(unsynced.mu);
    unsynced.by_path.erase(name);
  }
  return vantro::testing::layer_delete(vfs, name, sync_dir);
}

// Installed as the default for the test's lifetime, so that the program's own open goes through it.
class PowerCutVfs {
 public:
  // Copies `name` from `from` to `to` as the cut leaves it.
  static void copy_after_cut(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (!std::filesystem::exists(from)) return;
    std::filesystem::copy_file(from, to);
    std::lock_guard lock(unsynced.mu);
    auto it = unsynced.by_path.find(from.string());
    if (it == unsynced.by_path.end()) return;
    std::fstream file(to, std::ios::in | std::ios::out | std::ios::binary);
    const auto size = static_cast<sqlite3_int64>(std::filesystem::file_size(to));
    for (const auto& [at, n] : it->second) {
      if (at >= size) continue;
      const std::string zeros(static_cast<std::size_t>(std::min<sqlite3_int64>(n, size - at)), '\0');
      file.seekp(at);
      file.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    }
  }

 private:
  vantro::testing::SqliteFileLayer layer_{"power_cut", cut_methods, cut_delete};
};

}  // namespace

// A home's first start writes the prebuilt empty file; one that finds an empty file (another process made it
// a moment before, or a start was killed after SQLite created it) runs the schema steps on it.
void start_on(const std::filesystem::path& path, bool empty_file_there) {
  if (empty_file_there) std::ofstream{path};
}

TEST(OpenStateDb, APowerCutAfterTheFirstStartLeavesAFileTheNextStartOpens) {
  // The image is written ahead (staged) by a start that reads its settings meanwhile.
  for (const auto& [empty_file_there, staged] : {std::pair{false, false}, {true, false}, {false, true}}) {
    vantro::testing::TempDir dir;
    const auto live = dir / "live";
    const auto after = dir / "after";
    std::filesystem::create_directories(live);
    std::filesystem::create_directories(after);
    {
      PowerCutVfs cut;
      start_on(live / "state.db", empty_file_there);
      auto image = staged ? vantro::store::stage_state_db(live / "state.db") : std::nullopt;
      // The cut comes while the first start still holds the file open, before any checkpoint.
      auto conn = vantro::store::open_state_db(live / "state.db", std::move(image));
      VANTRO_ASSERT_OK(conn);
      for (const char* name : {"state.db", "state.db-wal"}) PowerCutVfs::copy_after_cut(live / name, after / name);
    }
    auto reopened = vantro::store::open_state_db(after / "state.db");
    VANTRO_ASSERT_OK(reopened) << " empty file there: " << empty_file_there << ", staged: " << staged;
    EXPECT_EQ(vantro::testing::must(reopened->pragma_int("user_version")), vantro::store::kSchemaVersion);
  }
}

// The writes of a whole first start.
int writes_of_a_first_start() {
  vantro::testing::TempDir dir;
  PowerCutVfs cut;
  writes_seen = 0;
  start_on(dir / "state.db", true);
  auto conn = vantro::store::open_state_db(dir / "state.db");
  EXPECT_TRUE(conn);
  // Counted before the close, whose checkpoint is no part of the start.
  return writes_seen;
}

// A first start that runs the schema steps, killed before one of its writes: its first few, its last few and
// some between.
TEST(OpenStateDb, AFirstStartKilledAtAnyWriteLeavesAFileTheNextStartOpens) {
  const int total = writes_of_a_first_start();
  ASSERT_GT(total, 0);
  std::vector<int> kill_points;
  for (int n = 0; n < total; n += (n < 4 || n >= total - 4) ? 1 : std::max(1, total / 8)) kill_points.push_back(n);
  for (const int kill_at : kill_points) {
    vantro::testing::TempDir dir;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      PowerCutVfs cut;
      start_on(dir / "state.db", true);
      writes_before_kill = kill_at;
      ::_exit(vantro::store::open_state_db(dir / "state.db") ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status)) << kill_at;
    auto reopened = vantro::store::open_state_db(dir / "state.db");
    VANTRO_ASSERT_OK(reopened) << " after a kill before write " << kill_at;
    EXPECT_EQ(vantro::testing::must(reopened->pragma_int("user_version")), vantro::store::kSchemaVersion);
  }
}

// A commit under synchronous = NORMAL is safe from a crash of the program, not from a power cut, until the log
// is synced: once it is, every commit before the sync reads back after the cut.
TEST(OpenStateDb, CommitsBeforeALogSyncOutliveAPowerCutAndLaterOnesNeedNot) {
  for (const bool synced : {false, true}) {
    vantro::testing::TempDir dir;
    const auto live = dir / "live";
    const auto after = dir / "after";
    std::filesystem::create_directories(live);
    std::filesystem::create_directories(after);
    {
      PowerCutVfs cut;
      auto conn = vantro::store::open_state_db(live / "state.db");
      VANTRO_ASSERT_OK(conn);
      // A second commit after the first sync, so the sync under test meets a log that already has a
      // synced header.
      VANTRO_ASSERT_OK(conn->execute_batch("CREATE TABLE kept (n INTEGER); INSERT INTO kept VALUES (1);"));
      VANTRO_ASSERT_OK(conn->sync_log());
      VANTRO_ASSERT_OK(conn->execute_batch("INSERT INTO kept VALUES (2);"));
      if (synced) {
        VANTRO_ASSERT_OK(conn->sync_log());
      }
      for (const char* name : {"state.db", "state.db-wal"}) PowerCutVfs::copy_after_cut(live / name, after / name);
    }
    auto reopened = vantro::store::open_state_db(after / "state.db");
    VANTRO_ASSERT_OK(reopened);
    EXPECT_EQ(vantro::testing::must(reopened->pragma_int("user_version")), vantro::store::kSchemaVersion);
    auto rows = reopened->prepare("SELECT COUNT(*) FROM kept");
    VANTRO_ASSERT_OK(rows);
    ASSERT_TRUE(vantro::testing::must(rows->step()));
    EXPECT_EQ(vantro::testing::must(rows->int64(0)), synced ? 2 : 1) << "synced: " << synced;
  }
}
