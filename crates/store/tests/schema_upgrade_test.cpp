// A file the previous schema wrote, read before and after the upgrade.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

#include <string>
#include <vector>

#include "fixture.hpp"
#include "vantro/objects/fs_object_store.hpp"
#include "vantro/store/entry.hpp"
#include "vantro/store/entry_search.hpp"
#include "vantro/store/migrations.hpp"
#include "vantro/store/task_schema.hpp"
#include "vantro/store/usage.hpp"
#include "vantro/store/usage_report.hpp"
#include "vantro/testing/expected.hpp"

using namespace vantro::store;
using vantro::common::Purpose;
using vantro::common::RoundId;
using vantro::common::SessionId;
using vantro::common::TurnId;
using vantro::objects::FsObjectStore;
using vantro::testing::must;

namespace schema_upgrade {

constexpr int kPrevious = kSchemaVersion - 1;

const std::vector<EntryKind> kEveryKind = {
    EntryKind::User,
    EntryKind::Thinking,
    EntryKind::AssistantText,
    EntryKind::ToolCall,
    EntryKind::ToolResult,
    EntryKind::SkillLoad,
    EntryKind::SkillUnload,
    EntryKind::ToolLoad,
    EntryKind::InteractionRequest,
    EntryKind::InteractionResponse,
    EntryKind::Event,
    EntryKind::Compaction,
    EntryKind::Steering,
    EntryKind::TaskUpdate,
};

std::string data_of(EntryKind kind, int turn) {
  const std::string n = std::to_string(turn);
  switch (kind) {
    case EntryKind::User:
    case EntryKind::Steering:
    case EntryKind::AssistantText: return R"({"type":"text","text":"hello )" + n + R"("})";
    case EntryKind::SkillUnload: return R"({"type":"skill_unload","name":"s)" + n + R"("})";
    case EntryKind::InteractionRequest: return R"({"interaction_id":"i)" + n + R"("})";
    case EntryKind::InteractionResponse: return R"({"interaction_id":"i1"})";
    default: return "{}";
  }
}

std::string ids(const std::vector<StoredEntry>& rows) {
  std::string out;
  for (const auto& e : rows) out += std::to_string(e.seq) + ",";
  return out;
}

// What the readers of the store answer for one session, as text to compare.
struct Reads {
  std::vector<std::string> entries;
  std::vector<std::vector<UsageGroupRow>> usage;
  friend bool operator==(const Reads&, const Reads&) = default;
};

Reads read_all(sqlite::Connection& conn, const vantro::common::Clock& clock, const FsObjectStore& objects,
               const SessionId& s, const TurnId& first_turn) {
  EntryStore entries(conn, clock);
  Reads r;
  for (auto kind : kEveryKind) r.entries.push_back(ids(must(entries.list_by_kind(s, kind))));
  r.entries.push_back(ids(must(entries.list(s))));
  r.entries.push_back(ids(must(entries.list_conversation(s))));
  r.entries.push_back(ids(must(entries.list_conversation_since(s, 3))));
  r.entries.push_back(ids(must(entries.list_conversation_front(s))));
  r.entries.push_back(ids(must(entries.list_conversation_after(s, 1))));
  r.entries.push_back(ids(must(entries.list_skill_events(s))));
  r.entries.push_back(std::to_string(must(entries.open_interactions(s, first_turn)).size()));
  r.entries.push_back(std::to_string(must(entries.all_open_interactions()).size()));
  r.entries.push_back(std::to_string(must(entries.user_text_contains(s, first_turn, "hello 1", objects))));
  std::string found;
  for (const auto& row : must(EntrySearch(conn, clock).session_matches(s, "hello", 100)))
    found += std::to_string(row.seq) + ",";
  r.entries.push_back(found);
  UsageStore usage(conn, clock);
  r.entries.push_back(std::to_string(must(usage.latest_main_input_tokens(s)).value_or(-1)));
  r.entries.push_back(std::to_string(must(usage.latest_context_input_tokens(s)).value_or(-1)));
  auto report = must(usage.summary(UsageFilter{.session = s}));
  r.usage = {report.latest_turn, report.totals, report.by_aux_purpose, report.by_session};
  auto turn_report = must(usage.summary(UsageFilter{.turn = first_turn}));
  r.usage.push_back(turn_report.totals);
  return r;
}

std::vector<std::string> row_counts(sqlite::Connection& conn) {
  std::vector<std::string> out;
  for (const char* table : {"session", "session_entry", "usage_event", "entry_text", "session_entry_summary"}) {
    auto stmt = must(conn.prepare(std::string("SELECT COUNT(*) FROM ") + table));
    EXPECT_TRUE(must(stmt.step()));
    out.push_back(std::string(table) + " " + std::to_string(must(stmt.int64(0))));
  }
  return out;
}

using test_support::schema_objects;

// The statements a call prepares, and how SQLite plans each.
class PlanCapture {
 public:
  explicit PlanCapture(sqlite::Connection& conn) : conn_(conn) {
    sqlite3_trace_v2(conn.handle(), SQLITE_TRACE_STMT, &PlanCapture::on_stmt, this);
  }
  ~PlanCapture() { sqlite3_trace_v2(conn_.handle(), 0, nullptr, nullptr); }
  PlanCapture(const PlanCapture&) = delete;
  PlanCapture& operator=(const PlanCapture&) = delete;

  // The plan of every statement run since the last call, one text.
  std::string take_plans() {
    sqlite3_trace_v2(conn_.handle(), 0, nullptr, nullptr);
    std::string plans;
    for (const auto& sql : sql_) {
      auto stmt = must(conn_.prepare("EXPLAIN QUERY PLAN " + sql));
      while (must(stmt.step())) plans += std::string(must(stmt.text(3))) + "\n";
    }
    sql_.clear();
    sqlite3_trace_v2(conn_.handle(), SQLITE_TRACE_STMT, &PlanCapture::on_stmt, this);
    return plans;
  }

 private:
  static int on_stmt(unsigned, void* self, void* stmt, void*) {
    const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
    if (sql && std::string_view(sql).starts_with("SELECT")) static_cast<PlanCapture*>(self)->sql_.emplace_back(sql);
    return 0;
  }
  sqlite::Connection& conn_;
  std::vector<std::string> sql_;
};

class SchemaUpgradeTest : public test_support::StoreTest {
 protected:
  SchemaUpgradeTest() : objects(must(FsObjectStore::create(dir / "objects"))) {}

  // A file at the previous version with two turns of every kind and usage of several purposes.
  void write_previous(const std::filesystem::path& path) {
    auto old = must(sqlite::Connection::open(path));
    for (int n = 1; n <= kPrevious; ++n) ASSERT_TRUE(old.execute_batch(migrations()[n - 1])) << n;
    ASSERT_TRUE(old.execute_batch("PRAGMA user_version = " + std::to_string(kPrevious)));
    session = must(SessionStore(old, clock).create(NewSession{.workspace_id = vantro::common::WorkspaceId::generate()}))
                  .session_id;
    EntryStore entries(old, clock);
    for (int turn = 1; turn <= 2; ++turn) {
      const auto turn_id = turn == 1 ? first_turn : TurnId::generate();
      const auto round = RoundId::generate();
      for (auto kind : kEveryKind) {
        const bool in_round = kind == EntryKind::Event && turn == 2;
        VANTRO_ASSERT_OK(entries.append({.session_id = session,
                                         .turn_seq = turn,
                                         .turn_id = turn_id,
                                         .round_id = in_round ? std::optional(round) : std::nullopt,
                                         .kind = kind,
                                         .data = data_of(kind, turn)},
                                        objects));
      }
      UsageStore usage(old, clock);
      for (const auto& purpose :
           {Purpose{}, Purpose::agent_named("helper"), Purpose{.kind = Purpose::Kind::Title, .agent = {}}}) {
        clock.advance(std::chrono::seconds(1));
        VANTRO_ASSERT_OK(usage.record(UsageEvent{.session_id = session,
                                                 .turn_id = turn_id,
                                                 .round_id = round,
                                                 .purpose = purpose,
                                                 .input = 100 * turn + static_cast<int>(purpose.kind),
                                                 .output = 7}));
      }
    }
  }

  FsObjectStore objects;
  SessionId session;
  TurnId first_turn = TurnId::generate();
};

// Every reader answers the same after the upgrade, no row is lost, the schema is a new home's, and several
// processes opening the old file together all succeed.
TEST_F(SchemaUpgradeTest, AFileOfThePreviousSchemaReadsTheSameAfterTheUpgrade) {
  const auto path = dir / "previous.db";
  write_previous(path);
  Reads before;
  std::vector<std::string> counts_before;
  {
    auto old = must(sqlite::Connection::open(path));
    before = read_all(old, clock, objects, session, first_turn);
    counts_before = row_counts(old);
  }
  std::vector<pid_t> children;
  for (int i = 0; i < 3; ++i) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) _exit(open_state_db(path) ? 0 : 1);
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  auto migrated = must(open_state_db(path));
  EXPECT_EQ(must(migrated.pragma_int("user_version")), kSchemaVersion);
  VANTRO_ASSERT_OK(migrated.execute_batch(kTaskSchema));
  EXPECT_EQ(schema_objects(migrated), schema_objects(*conn));
  EXPECT_EQ(row_counts(migrated), counts_before);
  const auto after = read_all(migrated, clock, objects, session, first_turn);
  EXPECT_EQ(after.entries, before.entries);
  EXPECT_TRUE(after.usage == before.usage);
}

// A file left at any earlier version, upgraded, has a new home's schema.
TEST_F(SchemaUpgradeTest, AFileOfEveryEarlierSchemaUpgradesToTheNewHomesSchema) {
  VANTRO_ASSERT_OK(conn->execute_batch(kTaskSchema));
  const auto fresh = schema_objects(*conn);
  for (int version = 1; version < kSchemaVersion; ++version) {
    const auto path = dir / ("v" + std::to_string(version) + ".db");
    {
      auto old = must(sqlite::Connection::open(path));
      for (int n = 1; n <= version; ++n) ASSERT_TRUE(old.execute_batch(migrations()[n - 1])) << n;
      ASSERT_TRUE(old.execute_batch("PRAGMA user_version = " + std::to_string(version)));
    }
    auto upgraded = must(open_state_db(path));
    EXPECT_EQ(must(upgraded.pragma_int("user_version")), kSchemaVersion) << version;
    VANTRO_ASSERT_OK(upgraded.execute_batch(kTaskSchema));
    EXPECT_EQ(schema_objects(upgraded), fresh) << version;
  }
}

// The reads by kind go through the by-kind index on an upgraded file as on a new one.
TEST_F(SchemaUpgradeTest, ReadsByKindUseTheByKindIndex) {
  const auto path = dir / "previous.db";
  write_previous(path);
  for (auto* file : {&*conn, static_cast<sqlite::Connection*>(nullptr)}) {
    std::optional<sqlite::Connection> upgraded;
    if (!file) file = &upgraded.emplace(must(open_state_db(path)));
    EntryStore entries(*file, clock);
    PlanCapture capture(*file);
    const std::vector<std::pair<const char*, std::function<void()>>> reads = {
        {"tool loads", [&] { VANTRO_ASSERT_OK(entries.list_by_kind(session, EntryKind::ToolLoad)); }},
        {"compactions", [&] { VANTRO_ASSERT_OK(entries.list_by_kind(session, EntryKind::Compaction)); }},
        {"skill events", [&] { VANTRO_ASSERT_OK(entries.list_skill_events(session)); }},
        {"conversation front", [&] { VANTRO_ASSERT_OK(entries.list_conversation_front(session)); }},
        {"conversation after", [&] { VANTRO_ASSERT_OK(entries.list_conversation_after(session, 1)); }},
    };
    for (const auto& [name, read] : reads) {
      capture.take_plans();
      read();
      const auto plans = capture.take_plans();
      EXPECT_NE(plans.find("idx_entry_kind"), std::string::npos) << name << "\n" << plans;
    }
  }
}

// An entry's references are found through the key that leads with the entry, on an upgraded file as on a new one.
TEST_F(SchemaUpgradeTest, ReadsOfReferencesSearchByTheEntry) {
  const auto path = dir / "previous.db";
  write_previous(path);
  auto upgraded = must(open_state_db(path));
  for (auto* file : {&upgraded, &*conn}) {
    EntryStore entries(*file, clock);
    if (file == &*conn) {
      session = new_session().session_id;
      VANTRO_ASSERT_OK(entries.append(
          {.session_id = session, .turn_seq = 1, .turn_id = first_turn, .kind = EntryKind::User, .data = "{}"},
          objects));
    }
    const auto listed = must(entries.list(session));
    ASSERT_FALSE(listed.empty());
    PlanCapture capture(*file);
    VANTRO_ASSERT_OK(entries.list(session));
    VANTRO_ASSERT_OK(entries.objects_of(listed.front().entry_id));
    const auto plans = capture.take_plans();
    EXPECT_NE(plans.find("entry_object"), std::string::npos) << plans;
    EXPECT_EQ(plans.find("SCAN entry_object"), std::string::npos) << plans;
    EXPECT_EQ(plans.find("SCAN o"), std::string::npos) << plans;
  }
}

// An upgrade killed before its commit, at points inside the new step, leaves a file the next start upgrades.
TEST_F(SchemaUpgradeTest, AnUpgradeKilledMidwayIsDoneAgainByTheNextStart) {
  const auto path = dir / "previous.db";
  write_previous(path);
  Reads before;
  {
    auto old = must(sqlite::Connection::open(path));
    before = read_all(old, clock, objects, session, first_turn);
  }
  const std::vector<std::pair<const char*, std::string>> kill_points = {
      {"by-kind index dropped", "DROP INDEX IF EXISTS idx_entry_kind;"},
      {"step written", migrations()[kPrevious]},
  };
  for (const auto& [name, written] : kill_points) {
    const auto file = dir / (std::string(name) + ".db");
    std::filesystem::copy_file(path, file);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto raw = sqlite::Connection::open(file);
      if (!raw || !raw->execute_batch("PRAGMA journal_mode = WAL; BEGIN IMMEDIATE") || !raw->execute_batch(written))
        _exit(2);
      kill(getpid(), SIGKILL);
      _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << name << " " << status;
    auto reopened = must(open_state_db(file));
    EXPECT_EQ(must(reopened.pragma_int("user_version")), kSchemaVersion) << name;
    VANTRO_ASSERT_OK(reopened.execute_batch(kTaskSchema));
    EXPECT_EQ(schema_objects(reopened), schema_objects(*conn)) << name;
    const auto after = read_all(reopened, clock, objects, session, first_turn);
    EXPECT_EQ(after.entries, before.entries) << name;
    EXPECT_TRUE(after.usage == before.usage) << name;
  }
}

}  // namespace schema_upgrade
