// Another program coming in on a new home's file between this program's look at its version and the open's first
// write.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "temp_dir.hpp"
#include "vantro/store/migrations.hpp"
#include "vantro/store/open.hpp"
#include "vantro/testing/expected.hpp"
#include "vantro/testing/sqlite_file_layer.hpp"

// Named: the test files share one unit in a unity build.
namespace open_race {
namespace {

bool version_read = false;
// Run once, as the open asks for the write lock.
std::function<void()> other_program;

// SQLite tells the file of every pragma it prepares: the version's read comes before the open's first write.
int hooked_file_control(sqlite3_file* f, int op, void* arg) {
  if (op == SQLITE_FCNTL_PRAGMA && vantro::testing::layer_file(f).is_main_db()) {
    auto* const words = static_cast<char**>(arg);
    if (std::strcmp(words[1], "user_version") == 0 && words[2] == nullptr) version_read = true;
  }
  return vantro::testing::layer_file_control(f, op, arg);
}

// The other program takes the write lock first, once this one has read the version.
int hooked_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
  if (version_read && other_program && vantro::testing::layer_file(f).is_main_db() && offset == 0 &&
      flags == (SQLITE_SHM_LOCK | SQLITE_SHM_EXCLUSIVE))
    std::exchange(other_program, nullptr)();
  return vantro::testing::layer_shm_lock(f, offset, n, flags);
}

constexpr sqlite3_io_methods hooked_methods =
    vantro::testing::layer_methods({.file_control = hooked_file_control, .shm_lock = hooked_shm_lock});

class HookedVfs {
 public:
  explicit HookedVfs(std::function<void()> other) {
    version_read = false;
    other_program = std::move(other);
  }
  ~HookedVfs() { other_program = nullptr; }
  HookedVfs(const HookedVfs&) = delete;
  HookedVfs& operator=(const HookedVfs&) = delete;

 private:
  vantro::testing::SqliteFileLayer layer_{"open_race", hooked_methods};
};

}  // namespace
}  // namespace open_race

using open_race::other_program;
using vantro::store::kSchemaVersion;
using vantro::store::open_state_db;
using vantro::store::sqlite::Connection;
using vantro::testing::must;

// The open must not write its own, older version over the newer one.
TEST(OpenStateDb, ANewFileUpgradedByANewerProgramWhileOpeningKeepsItsVersion) {
  vantro::testing::TempDir dir;
  const auto path = dir / "state.db";
  {
    open_race::HookedVfs hooked([&] {
      auto newer = must(Connection::open(path));
      EXPECT_TRUE(newer.execute_batch("PRAGMA user_version = " + std::to_string(kSchemaVersion + 1)));
    });
    auto opened = open_state_db(path);
    ASSERT_FALSE(other_program) << "the open took no write lock after reading the version";
    if (!opened) {
      EXPECT_NE(opened.error().message().find("newer"), std::string::npos) << opened.error().message();
    }
  }
  auto conn = must(Connection::open(path, vantro::store::sqlite::OpenMode::read_only));
  EXPECT_EQ(must(conn.pragma_int("user_version")), kSchemaVersion + 1);
}

// A write lock that stays taken is refused with its reason, as on a file the open did not make.
TEST(OpenStateDb, ANewFileWhoseWriteLockStaysTakenIsRefused) {
  vantro::testing::TempDir dir;
  const auto path = dir / "state.db";
  std::optional<Connection> holder;
  {
    open_race::HookedVfs hooked([&] {
      holder.emplace(must(Connection::open(path)));
      EXPECT_TRUE(holder->execute_batch("BEGIN EXCLUSIVE; CREATE TABLE held (x);"));
    });
    auto locked = open_state_db(path);
    ASSERT_FALSE(other_program) << "the open took no write lock after reading the version";
    ASSERT_FALSE(locked);
    EXPECT_NE(locked.error().message().find("another process holds its write lock: database is locked"),
              std::string::npos)
        << locked.error().message();
  }
  ASSERT_TRUE(holder->execute_batch("ROLLBACK;"));
  EXPECT_TRUE(open_state_db(path));
}
