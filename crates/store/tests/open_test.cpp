#include "vantro/store/open.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "temp_dir.hpp"
#include "vantro/common/child_process.hpp"
#include "vantro/store/limits.hpp"
#include "vantro/store/migrations.hpp"
#include "vantro/store/task_schema.hpp"
#include "vantro/testing/expected.hpp"

using vantro::store::kSchemaVersion;
using vantro::store::migrations;
using vantro::store::open_state_db;
using vantro::store::sqlite::Connection;
using vantro::store::test_support::TempDir;
using vantro::testing::must;

namespace {

// A file brought to `version` by hand, as an older program would have left it.
void make_file_at(const std::filesystem::path& path, int version, const std::string& extra_sql = "") {
  auto conn = Connection::open(path);
  ASSERT_TRUE(conn);
  for (int n = 1; n <= version; ++n) ASSERT_TRUE(conn->execute_batch(migrations()[n - 1])) << n;
  ASSERT_TRUE(conn->execute_batch(extra_sql + "PRAGMA user_version = " + std::to_string(version)));
}

std::int64_t user_version(const std::filesystem::path& path) {
  auto conn = must(Connection::open(path, vantro::store::sqlite::OpenMode::read_only));
  return must(conn.pragma_int("user_version"));
}

std::string query_text(Connection& conn, const char* sql) {
  auto stmt = must(conn.prepare(sql));
  EXPECT_TRUE(must(stmt.step()));
  return std::string(must(stmt.text(0)));
}

// Every schema object's SQL, with the settings the file itself keeps.
std::vector<std::string> schema_of(Connection& conn) {
  std::vector<std::string> rows;
  auto stmt =
      must(conn.prepare("SELECT type || ' ' || name || ' ' || tbl_name || ' ' || coalesce(sql, '') "
                        "FROM sqlite_master ORDER BY type, name"));
  while (must(stmt.step())) rows.emplace_back(must(stmt.text(0)));
  for (const char* pragma : {"user_version", "page_size", "freelist_count", "auto_vacuum"})
    rows.push_back(std::string(pragma) + " " + std::to_string(must(conn.pragma_int(pragma))));
  rows.push_back("encoding " + query_text(conn, "PRAGMA encoding"));
  rows.push_back("journal_mode " + query_text(conn, "PRAGMA journal_mode"));
  rows.push_back("integrity " + query_text(conn, "PRAGMA integrity_check"));
  return rows;
}

}  // namespace

// A new home's file is the prebuilt image; it must be the very database the schema steps and the task
// tables of a start make, which an existing empty file still gets.
TEST(OpenStateDb, ANewFileIsTheDatabaseTheSchemaStepsMake) {
  TempDir dir;
  std::ofstream{dir / "steps.db"};
  auto stepped = must(open_state_db(dir / "steps.db"));
  VANTRO_ASSERT_OK(stepped.execute_batch(vantro::store::kTaskSchema));
  auto imaged = must(open_state_db(dir / "image.db"));
  const auto stepped_schema = schema_of(stepped);
  EXPECT_EQ(schema_of(imaged), stepped_schema);
  EXPECT_GT(stepped_schema.size(), 40u);
  EXPECT_EQ(must(imaged.pragma_int("user_version")), kSchemaVersion);
}

mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// The database holds every transcript: however it is made, it and its -wal and -shm are its owner's only,
// whatever the umask, and a file an older program made readable to others is narrowed when it opens.
TEST(OpenStateDb, TheFileAndItsWalAndShmAreTheOwnersOnly) {
  const mode_t umask_before = ::umask(022);
  struct Case {
    const char* name;
    std::function<std::expected<Connection, vantro::store::StoreError>(const std::filesystem::path&)> open;
  };
  const Case cases[] = {
      {"created", [](const auto& path) { return open_state_db(path); }},
      {"staged", [](const auto& path) { return open_state_db(path, vantro::store::stage_state_db(path)); }},
      {"staged, synced beside",
       [](const auto& path) {
         return open_state_db(path, vantro::store::stage_state_db(path), [](auto work) { work(); });
       }},
      {"left 0644 by an older program",
       [](const auto& path) {
         make_file_at(path, 1);
         std::filesystem::permissions(path, std::filesystem::perms(0644));
         return open_state_db(path);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto path = dir / "state.db";
    auto conn = must(c.open(path));
    VANTRO_ASSERT_OK(conn.execute_batch("CREATE TABLE probe (x); INSERT INTO probe VALUES (1);"));
    for (const char* suffix : {"", "-wal", "-shm"}) EXPECT_EQ(mode_of(path.string() + suffix), 0600u) << suffix;
  }
  ::umask(umask_before);
}

// A WAL left beside a removed state.db belongs to another file: the new file never takes its pages in.
TEST(OpenStateDb, ALeftOverWalBesideAMissingFileIsNotTakenIn) {
  TempDir dir;
  std::filesystem::create_directories(dir / "old");
  auto old = must(open_state_db(dir / "old" / "state.db"));
  ASSERT_TRUE(
      old.execute_batch("PRAGMA wal_autocheckpoint = 0; CREATE TABLE stray (x); INSERT INTO stray VALUES (1);"));
  std::filesystem::copy_file(dir / "old" / "state.db-wal", dir / "state.db-wal");
  auto conn = open_state_db(dir / "state.db");
  VANTRO_ASSERT_OK(conn);
  EXPECT_FALSE(conn->prepare("SELECT x FROM stray"));
  EXPECT_EQ(must(conn->pragma_int("user_version")), kSchemaVersion);
}

// An image staged ahead becomes the file only when the opening still needs a new one: what another start
// made meanwhile is opened instead, a WAL left meanwhile is not taken in, and an unused image leaves nothing.
// With the folder's sync handed to another thread (here one that takes its time), the opening returns only
// once the name is synced.
TEST(OpenStateDb, AStagedImageIsNamedOnlyWhenTheOpeningNeedsIt) {
  struct Case {
    const char* name;
    const char* meanwhile;  // SQL of a file another start made meanwhile, or a WAL left beside ("wal")
    bool keeps_theirs;
  } cases[] = {
      {"nothing there", nullptr, false},
      {"another start's file", "CREATE TABLE theirs (x);", true},
      {"a left-over WAL", "wal", false},
  };
  for (const bool beside : {false, true})
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (beside ? ", synced beside" : ""));
      TempDir dir;
      const auto path = dir / "state.db";
      std::thread syncing;
      bool synced = false;
      const vantro::store::Beside sync_beside = [&](std::function<void()> sync) {
        syncing = std::thread([&synced, sync = std::move(sync)] {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          synced = true;
          sync();
        });
      };
      auto staged = vantro::store::stage_state_db(path);
      ASSERT_TRUE(staged.has_value());
      EXPECT_FALSE(std::filesystem::exists(path));
      if (c.meanwhile && std::string_view(c.meanwhile) == "wal") {
        std::filesystem::create_directories(dir / "old");
        auto old = must(open_state_db(dir / "old" / "state.db"));
        ASSERT_TRUE(old.execute_batch("PRAGMA wal_autocheckpoint = 0; CREATE TABLE stray (x);"));
        std::filesystem::copy_file(dir / "old" / "state.db-wal", dir / "state.db-wal");
      } else if (c.meanwhile) {
        make_file_at(path, 1, c.meanwhile);
      }
      auto conn = open_state_db(path, std::move(staged), beside ? sync_beside : vantro::store::Beside{});
      // A sync that was handed on is done by now; none is handed on when the name was not given.
      EXPECT_EQ(synced, syncing.joinable());
      if (syncing.joinable()) syncing.join();
      EXPECT_EQ(synced, beside && c.meanwhile == nullptr);
      VANTRO_ASSERT_OK(conn);
      EXPECT_EQ(must(conn->pragma_int("user_version")), kSchemaVersion);
      EXPECT_EQ(conn->prepare("SELECT x FROM theirs").has_value(), c.keeps_theirs);
      EXPECT_FALSE(conn->prepare("SELECT x FROM stray"));
      for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_TRUE(entry.path().filename().string().starts_with("state.db") || entry.path().filename() == "old")
            << entry.path();
    }
  TempDir dir;
  EXPECT_TRUE(vantro::store::stage_state_db(dir / "state.db").has_value());
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  std::ofstream{dir / "state.db"};
  EXPECT_FALSE(vantro::store::stage_state_db(dir / "state.db").has_value());
}

// A new file's connection keeps the locks SQLite takes on it, however its name was made: should this process close
// another descriptor of the file after SQLite locked it, the locks would go with it, and another process ending
// its connection would take itself for the last one and remove the WAL this one still writes. The other process
// is a program of its own: a forked child would share this one's SQLite locks.
TEST(OpenStateDb, ANewFilesConnectionKeepsItsLocksWhenAnotherProcessCloses) {
  for (const bool beside : {false, true}) {
    SCOPED_TRACE(beside ? "synced beside" : "synced in place");
    TempDir dir;
    const auto path = dir / "state.db";
    std::thread syncing;
    const vantro::store::Beside sync_beside = [&](std::function<void()> sync) {
      syncing = std::thread([sync = std::move(sync)] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        sync();
      });
    };
    auto conn =
        open_state_db(path, vantro::store::stage_state_db(path), beside ? sync_beside : vantro::store::Beside{});
    if (syncing.joinable()) syncing.join();
    VANTRO_ASSERT_OK(conn);
    const auto other = vantro::common::run_process(
        {.program = "sqlite3", .args = {path.string(), "CREATE TABLE theirs (x); INSERT INTO theirs VALUES (1);"}});
    VANTRO_ASSERT_OK(other);
    EXPECT_TRUE(other->status.success()) << other->err.bytes;
    EXPECT_TRUE(std::filesystem::exists(path.string() + "-wal"));
    VANTRO_ASSERT_OK(conn->execute_batch("INSERT INTO theirs VALUES (2);"));
    EXPECT_EQ(query_text(*conn, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(query_text(*conn, "SELECT group_concat(x) FROM theirs"), "1,2");
  }
}

// The last connection leaves without a checkpoint, so that the program's exit waits on no sync: the commits
// stay in the WAL it leaves behind, where the next opening and the sqlite3 program both find them.
TEST(OpenStateDb, ClosingLeavesTheWalThatTheNextReadersTakeIn) {
  TempDir dir;
  const auto path = dir / "state.db";
  {
    auto conn = must(open_state_db(path));
    VANTRO_ASSERT_OK(conn.execute_batch("CREATE TABLE kept (x); INSERT INTO kept VALUES (1), (2);"));
  }
  EXPECT_GT(std::filesystem::file_size(path.string() + "-wal"), 32u);
  const auto other = vantro::common::run_process(
      {.program = "sqlite3", .args = {"-readonly", path.string(), "SELECT group_concat(x) FROM kept;"}});
  VANTRO_ASSERT_OK(other);
  EXPECT_TRUE(other->status.success()) << other->err.bytes;
  EXPECT_EQ(other->out.bytes, "1,2\n");
  auto again = must(open_state_db(path));
  EXPECT_EQ(query_text(again, "SELECT group_concat(x) FROM kept"), "1,2");
  EXPECT_EQ(query_text(again, "PRAGMA integrity_check"), "ok");
}

TEST(OpenStateDb, NewFileGetsTheWholeSchemaAndPragmas) {
  TempDir dir;
  auto conn = open_state_db(dir / "state.db");
  ASSERT_TRUE(conn) << conn.error().message();
  EXPECT_EQ(must(conn->pragma_int("user_version")), kSchemaVersion);
  EXPECT_EQ(query_text(*conn, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(must(conn->pragma_int("synchronous")), 1);
  EXPECT_EQ(must(conn->pragma_int("foreign_keys")), 1);
  // The WAL's header and a first frame are written by the open, so the first write after it finds them.
  EXPECT_GT(std::filesystem::file_size(dir / "state.db-wal"), 32u);
  for (const char* table :
       {"session", "session_locks", "session_entry", "entry_object", "usage_event", "mailbox", "checkpoints",
        "revisions", "workspaces", "maintenance", "memory", "memory_events", "extension", "extension_group",
        "extension_group_member", "managed_resource", "managed_resource_workspace"}) {
    auto stmt = conn->prepare("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = :name");
    VANTRO_ASSERT_OK(stmt);
    ASSERT_TRUE(stmt->bind(":name", table));
    ASSERT_TRUE(must(stmt->step()));
    EXPECT_EQ(must(stmt->int64(0)), 1) << table;
  }
  // Reopening runs nothing and succeeds.
  conn = open_state_db(dir / "state.db");
  ASSERT_TRUE(conn);
}

TEST(OpenStateDb, FileAtAnIntermediateVersionMigrates) {
  TempDir dir;
  make_file_at(dir / "state.db", 4);
  auto conn = open_state_db(dir / "state.db");
  ASSERT_TRUE(conn) << conn.error().message();
  EXPECT_EQ(must(conn->pragma_int("user_version")), kSchemaVersion);
  EXPECT_TRUE(conn->prepare("SELECT pinned, tools FROM workspaces"));
  EXPECT_TRUE(conn->prepare("SELECT change_count FROM checkpoints"));
}

TEST(OpenStateDb, FailingStepRollsBackAndLeavesTheVersion) {
  TempDir dir;
  make_file_at(dir / "state.db", 4, "ALTER TABLE workspaces ADD COLUMN pinned INTEGER NOT NULL DEFAULT 0;");
  auto conn = open_state_db(dir / "state.db");
  ASSERT_FALSE(conn);
  EXPECT_NE(conn.error().message().find("duplicate column"), std::string::npos) << conn.error().message();
  EXPECT_EQ(user_version(dir / "state.db"), 4);
  // Nothing of the failed step stayed: sort_order was added after pinned in the same step.
  auto raw = Connection::open(dir / "state.db");
  VANTRO_ASSERT_OK(raw);
  EXPECT_FALSE(raw->prepare("SELECT sort_order FROM workspaces"));
}

TEST(OpenStateDb, NewerSchemaIsRefusedAndLeftAlone) {
  TempDir dir;
  make_file_at(dir / "state.db", 13);
  {
    auto raw = Connection::open(dir / "state.db");
    VANTRO_ASSERT_OK(raw);
    ASSERT_TRUE(raw->execute_batch("PRAGMA user_version = " + std::to_string(kSchemaVersion + 1)));
  }
  auto conn = open_state_db(dir / "state.db");
  ASSERT_FALSE(conn);
  EXPECT_NE(conn.error().message().find("newer"), std::string::npos) << conn.error().message();
  EXPECT_EQ(user_version(dir / "state.db"), kSchemaVersion + 1);
}

TEST(OpenStateDb, ForeignOrMissingFilesGiveClearErrors) {
  TempDir dir;
  {
    std::ofstream out(dir / "foreign.db");
    out << "this is a text file, not a database; it is long enough to hold a header of one hundred bytes....";
  }
  auto foreign = open_state_db(dir / "foreign.db");
  ASSERT_FALSE(foreign);
  EXPECT_TRUE(foreign.error().is<vantro::store::StoreError::Sqlite>());
  EXPECT_NE(foreign.error().message().find("not a database"), std::string::npos) << foreign.error().message();

  auto missing_dir = open_state_db(dir / "no" / "such" / "state.db");
  ASSERT_FALSE(missing_dir);
  EXPECT_FALSE(std::filesystem::exists(dir / "no"));
}

TEST(OpenStateDb, ProcessesOpeningTogetherAllSucceed) {
  TempDir dir;
  const auto path = dir / "state.db";
  constexpr int kProcesses = 6;
  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto conn = open_state_db(path);
      _exit(conn ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(user_version(path), kSchemaVersion);
}

// Switching a new file to WAL answers busy at once, without the busy handler, while another
// connection is writing it: the open waits for that writer instead of failing.
TEST(OpenStateDb, WaitsForAnotherConnectionWhileSwitchingToWal) {
  TempDir dir;
  const auto path = dir / "state.db";
  auto other = Connection::open(path);
  ASSERT_TRUE(other);
  // A writer holding its reserved lock, as another process does while it switches the file itself.
  ASSERT_TRUE(other->execute_batch("CREATE TABLE held (x); BEGIN IMMEDIATE; INSERT INTO held VALUES (1);"));
  std::optional<std::expected<Connection, vantro::store::StoreError>> opened;
  std::thread opener([&] { opened.emplace(open_state_db(path)); });
  // Long enough for the opener to meet the lock; if it comes later it simply finds none.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(other->execute_batch("COMMIT;"));
  opener.join();
  ASSERT_TRUE(opened && *opened) << (*opened).error().message();
  EXPECT_EQ(query_text(**opened, "PRAGMA journal_mode"), "wal");
}

// An up-to-date file needs no write to open; one whose write lock stays taken is still refused, with the
// reason, instead of opening for writes that would each wait out the timeout and fail.
TEST(OpenStateDb, AFileWhoseWriteLockStaysTakenIsRefused) {
  TempDir dir;
  const auto path = dir / "state.db";
  must(open_state_db(path));
  auto other = must(Connection::open(path));
  ASSERT_TRUE(other.execute_batch("BEGIN EXCLUSIVE; CREATE TABLE held (x);"));
  auto locked = open_state_db(path);
  ASSERT_FALSE(locked);
  EXPECT_NE(locked.error().message().find("another process holds its write lock: database is locked"),
            std::string::npos)
      << locked.error().message();
  ASSERT_TRUE(other.execute_batch("ROLLBACK;"));
  EXPECT_TRUE(open_state_db(path));
}

TEST(Schema, StepElevenDropsTheExtendedLengthPrefix) {
  TempDir dir;
  make_file_at(dir / "state.db", 10,
               "INSERT INTO checkpoints (checkpoint_id, workspace_id, target_dir, tree_hash, trigger, created_at)"
               " VALUES ('c1', 'w', '\\\\?\\C:\\work', 'h', 'manual', 't'),"
               "        ('c2', 'w', '\\\\?\\UNC\\srv\\share', 'h', 'manual', 't'),"
               "        ('c3', 'w', 'D:\\plain', 'h', 'manual', 't');");
  auto conn = open_state_db(dir / "state.db");
  ASSERT_TRUE(conn) << conn.error().message();
  auto stmt = conn->prepare("SELECT target_dir FROM checkpoints ORDER BY checkpoint_id");
  VANTRO_ASSERT_OK(stmt);
  std::vector<std::string> dirs;
  while (must(stmt->step())) dirs.emplace_back(must(stmt->text(0)));
  EXPECT_EQ(dirs, (std::vector<std::string>{"C:\\work", "\\\\srv\\share", "D:\\plain"}));
}

TEST(Schema, ConstraintsHold) {
  TempDir dir;
  auto conn = open_state_db(dir / "state.db");
  ASSERT_TRUE(conn);
  auto run = [&](const std::string& sql) { return conn->execute_batch(sql).has_value(); };
  auto session = [](const std::string& id, const std::string& model_ref) {
    return "INSERT INTO session (session_id, workspace_id, root_session_id, model_ref, created_at, updated_at)"
           " VALUES ('" +
           id + "', 'w', '" + id + "', " + model_ref + ", 't', 't');";
  };
  // model_ref: provider, colon, model.
  EXPECT_TRUE(run(session("s1", "'p:m'")));
  EXPECT_TRUE(run(session("s2", "NULL")));
  EXPECT_TRUE(run(session("s3", "'p:m:x'")));
  EXPECT_FALSE(run(session("s4", "'p:'")));
  EXPECT_FALSE(run(session("s5", "':m'")));
  EXPECT_FALSE(run(session("s6", "'pm'")));

  // One workspace per path text; another letter case is another text.
  EXPECT_TRUE(run("INSERT INTO workspaces (workspace_id, name, path, created_at) VALUES ('w1', 'a', '/A', 't')"));
  EXPECT_FALSE(run("INSERT INTO workspaces (workspace_id, name, path, created_at) VALUES ('w2', 'a', '/A', 't')"));
  EXPECT_TRUE(run("INSERT INTO workspaces (workspace_id, name, path, created_at) VALUES ('w3', 'a', '/a', 't')"));

  // Equal references without ref_key do not conflict.
  EXPECT_TRUE(
      run("INSERT INTO session_entry (entry_id, session_id, seq, turn_seq, turn_id, kind, data, created_at)"
          " VALUES ('e1', 's1', 1, 1, 't', 'user', '{}', 't')"));
  EXPECT_TRUE(run("INSERT INTO entry_object (entry_id, object_id, role) VALUES ('e1', 'o', 'output')"));
  EXPECT_TRUE(run("INSERT INTO entry_object (entry_id, object_id, role) VALUES ('e1', 'o', 'output')"));
  EXPECT_FALSE(
      run("INSERT INTO entry_object (entry_id, object_id, role, ref_key) VALUES ('e1', 'o', 'x', 'k');"
          "INSERT INTO entry_object (entry_id, object_id, role, ref_key) VALUES ('e1', 'o', 'x', 'k')"));

  // Deleting a session takes its dependants, but not usage or checkpoints.
  EXPECT_TRUE(
      run("INSERT INTO session_locks (session_id, turn_id, holder_id, pid, acquired_at, heartbeat_at)"
          " VALUES ('s1', 't', 'h', 1, 't', 't');"
          "INSERT INTO mailbox (submission_id, session_id, client_request_id, parts, delivery, created_at)"
          " VALUES ('m1', 's1', 'c', '[]', 'queue', 't');"
          "INSERT INTO revisions (revision_id, session_id, tree_hash, kind, target_dir, created_at)"
          " VALUES ('r1', 's1', 'h', 'undo', '/', 't');"
          "INSERT INTO usage_event (usage_id, session_id, purpose, created_at) VALUES ('u1', 's1', 'main', 't');"
          "INSERT INTO checkpoints (checkpoint_id, workspace_id, target_dir, tree_hash, trigger, session_id,"
          " created_at) VALUES ('c1', 'w', '/', 'h', 'manual', 's1', 't');"
          "DELETE FROM session WHERE session_id = 's1';"));
  EXPECT_EQ(query_text(*conn,
                       "SELECT (SELECT COUNT(*) FROM session_locks) || (SELECT COUNT(*) FROM session_entry) ||"
                       " (SELECT COUNT(*) FROM entry_object) || (SELECT COUNT(*) FROM mailbox) ||"
                       " (SELECT COUNT(*) FROM revisions) || (SELECT COUNT(*) FROM usage_event) ||"
                       " (SELECT COUNT(*) FROM checkpoints)"),
            "0000011");

  // Group members must name an existing extension, and go with it; STRICT refuses text in position.
  EXPECT_TRUE(run("INSERT INTO extension_group (group_id, name, updated_at) VALUES ('g', 'G', 't')"));
  EXPECT_FALSE(run("INSERT INTO extension_group_member (group_id, kind, extension_id) VALUES ('g', 'runtime', 'x')"));
  EXPECT_TRUE(
      run("INSERT INTO extension (extension_id, kind, name, updated_at) VALUES ('x', 'runtime', 'X', 't');"
          "INSERT INTO extension_group_member (group_id, kind, extension_id) VALUES ('g', 'runtime', 'x')"));
  EXPECT_FALSE(run("UPDATE extension_group_member SET position = 'first'"));
  EXPECT_TRUE(run("UPDATE workspaces SET sort_order = 'first' WHERE workspace_id = 'w1'"));
  EXPECT_TRUE(run("DELETE FROM extension WHERE extension_id = 'x'"));
  EXPECT_EQ(query_text(*conn, "SELECT COUNT(*) || '' FROM extension_group_member"), "0");
}

TEST(OpenStateDb, DamagedFileGivesErrorsNotCrashes) {
  TempDir dir;
  const auto path = dir / "state.db";
  {
    auto conn = open_state_db(path);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->execute_batch("PRAGMA wal_checkpoint(TRUNCATE); PRAGMA journal_mode = DELETE;"));
  }
  // Scribble over everything after the header page.
  {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(4096);
    std::string junk(16 * 4096, '\x5a');
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }
  auto conn = open_state_db(path);
  if (!conn) {
    EXPECT_TRUE(conn.error().is<vantro::store::StoreError::Sqlite>());
    EXPECT_FALSE(conn.error().message().empty());
    return;
  }
  auto stmt = conn->prepare("SELECT COUNT(*) FROM session_entry");
  bool failed = !stmt || !stmt->step();
  EXPECT_TRUE(failed);
}

namespace {

// The log's size beside the database file (none: 0).
std::uintmax_t log_size(const std::filesystem::path& db) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(db.string() + "-wal", ec);
  return ec ? 0 : size;
}

// Commits about `mib` MiB of rows through the connection while a second connection holds a read transaction, so
// that no checkpoint can pass the reader and the log only grows.
void grow_log_under_reader(Connection& writer, const std::filesystem::path& path, int mib) {
  ASSERT_TRUE(writer.execute_batch("CREATE TABLE IF NOT EXISTS bulk (body BLOB)"));
  auto reader = must(Connection::open(path));
  ASSERT_TRUE(reader.execute_batch("BEGIN; SELECT COUNT(*) FROM sqlite_master;"));
  for (int i = 0; i < mib * 4; ++i) ASSERT_TRUE(writer.execute_batch("INSERT INTO bulk VALUES (randomblob(262144))"));
  ASSERT_GT(log_size(path), static_cast<std::uintmax_t>(vantro::store::kLogSizeLimit));
  ASSERT_TRUE(reader.execute_batch("COMMIT"));
}

}  // namespace

TEST(OpenStateDb, GrownLogShrinksOnceTheReaderEndsAndACheckpointCompletes) {
  TempDir dir;
  const auto path = dir / "state.db";
  auto conn = must(open_state_db(path));
  grow_log_under_reader(conn, path, 24);
  // The first commit's checkpoint copies the whole log back; the next write starts the log over and cuts it.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(conn.execute_batch("INSERT INTO bulk VALUES (randomblob(1024))"));
  EXPECT_LE(log_size(path), static_cast<std::uintmax_t>(vantro::store::kLogSizeLimit));
}

TEST(OpenStateDb, OpeningCutsALargeLogLeftBehind) {
  TempDir dir;
  const auto path = dir / "state.db";
  {
    auto conn = must(open_state_db(path));
    grow_log_under_reader(conn, path, 24);
  }
  ASSERT_GT(log_size(path), static_cast<std::uintmax_t>(vantro::store::kLogSizeLimit));
  auto conn = must(open_state_db(path));
  EXPECT_EQ(log_size(path), 0u);
  EXPECT_EQ(query_text(conn, "SELECT COUNT(*) || '' FROM bulk"), "96");
}
