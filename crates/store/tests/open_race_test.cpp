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

// Named: the test files share one unit in a unity build.
namespace open_race {
namespace {

sqlite3_vfs* real_vfs = nullptr;
sqlite3_io_methods hooked_methods{};
const sqlite3_io_methods* real_methods = nullptr;
bool version_read = false;
// Run once, as the open asks for the write lock.
std::function<void()> other_program;

// SQLite tells the file of every pragma it prepares: the version's read comes before the open's first write.
int hooked_file_control(sqlite3_file* f, int op, void* arg) {
  if (op == SQLITE_FCNTL_PRAGMA) {
    auto* const words = static_cast<char**>(arg);
    if (std::strcmp(words[1], "user_version") == 0 && words[2] == nullptr) version_read = true;
  }
  return real_methods->xFileControl(f, op, arg);
}

// The other program takes the write lock first, once this one has read the version.
int hooked_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
  if (version_read && other_program && offset == 0 && flags == (SQLITE_SHM_LOCK | SQLITE_SHM_EXCLUSIVE))
    std::exchange(other_program, nullptr)();
  return real_methods->xShmLock(f, offset, n, flags);
}

int hooked_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
  const int rc = real_vfs->xOpen(real_vfs, name, f, flags, out_flags);
  if (rc != SQLITE_OK || f->pMethods == nullptr || (flags & SQLITE_OPEN_MAIN_DB) == 0) return rc;
  if (real_methods == nullptr) {
    real_methods = f->pMethods;
    hooked_methods = *real_methods;
    hooked_methods.xFileControl = hooked_file_control;
    hooked_methods.xShmLock = hooked_shm_lock;
  }
  f->pMethods = &hooked_methods;
  return rc;
}

class HookedVfs {
 public:
  explicit HookedVfs(std::function<void()> other) {
    version_read = false;
    other_program = std::move(other);
    real_vfs = sqlite3_vfs_find(nullptr);
    vfs_ = *real_vfs;
    vfs_.zName = "open_race";
    vfs_.pNext = nullptr;
    vfs_.xOpen = hooked_open;
    sqlite3_vfs_register(&vfs_, 1);
  }
  ~HookedVfs() {
    other_program = nullptr;
    sqlite3_vfs_register(real_vfs, 1);
    sqlite3_vfs_unregister(&vfs_);
  }
  HookedVfs(const HookedVfs&) = delete;
  HookedVfs& operator=(const HookedVfs&) = delete;

 private:
  sqlite3_vfs vfs_{};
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
