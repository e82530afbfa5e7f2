// A newer program upgrading a new home's file between this program's look at its version and the open's first
// write: the open must not write its own, older version over the newer one.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "temp_dir.hpp"
#include "vantro/store/migrations.hpp"
#include "vantro/store/open.hpp"
#include "vantro/testing/expected.hpp"

// Named: the test files share one unit in a unity build.
namespace upgrade_race {
namespace {

using vantro::store::kSchemaVersion;
using vantro::store::sqlite::Connection;

sqlite3_vfs* real_vfs = nullptr;
sqlite3_io_methods hooked_methods{};
const sqlite3_io_methods* real_methods = nullptr;
std::filesystem::path upgraded_path;
bool version_read = false;
bool upgraded = false;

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
  if (version_read && !upgraded && offset == 0 && flags == (SQLITE_SHM_LOCK | SQLITE_SHM_EXCLUSIVE)) {
    upgraded = true;
    auto newer = vantro::testing::must(Connection::open(upgraded_path));
    EXPECT_TRUE(newer.execute_batch("PRAGMA user_version = " + std::to_string(kSchemaVersion + 1)));
  }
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
  HookedVfs() {
    real_vfs = sqlite3_vfs_find(nullptr);
    vfs_ = *real_vfs;
    vfs_.zName = "upgrade_race";
    vfs_.pNext = nullptr;
    vfs_.xOpen = hooked_open;
    sqlite3_vfs_register(&vfs_, 1);
  }
  ~HookedVfs() {
    sqlite3_vfs_register(real_vfs, 1);
    sqlite3_vfs_unregister(&vfs_);
  }
  HookedVfs(const HookedVfs&) = delete;
  HookedVfs& operator=(const HookedVfs&) = delete;

 private:
  sqlite3_vfs vfs_{};
};

}  // namespace
}  // namespace upgrade_race

using upgrade_race::kSchemaVersion;
using upgrade_race::upgraded;
using upgrade_race::upgraded_path;
using vantro::store::sqlite::Connection;

TEST(OpenStateDb, ANewFileUpgradedByANewerProgramWhileOpeningKeepsItsVersion) {
  vantro::testing::TempDir dir;
  upgraded_path = dir / "state.db";
  {
    upgrade_race::HookedVfs hooked;
    auto opened = vantro::store::open_state_db(upgraded_path);
    ASSERT_TRUE(upgraded) << "the open took no write lock after reading the version";
    if (!opened) {
      EXPECT_NE(opened.error().message().find("newer"), std::string::npos) << opened.error().message();
    }
  }
  auto conn = vantro::testing::must(Connection::open(upgraded_path, vantro::store::sqlite::OpenMode::read_only));
  EXPECT_EQ(vantro::testing::must(conn.pragma_int("user_version")), kSchemaVersion + 1);
}
