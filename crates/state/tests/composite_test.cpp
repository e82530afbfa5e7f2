#include <gtest/gtest.h>

#include <filesystem>

#include "vantro/testing/state_fixture.hpp"
#include "vantro/store/mailbox.hpp"
#include "vantro/testing/expected.hpp"

using vantro::testing::must;

namespace vantro::state {
namespace {

using test_support::DbTest;
namespace fs = std::filesystem;

TEST_F(DbTest, OpeningAPathRegistersItOnce) {
  const auto root = dir.path() / "projects";
  fs::create_directories(root / "app");

  auto first = db.workspace_open_path(root / "app", "  My App ", std::vector<std::string>{"read", "shell"});
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_TRUE(first->created);
  EXPECT_EQ(first->workspace.name, "My App");
  EXPECT_EQ(first->workspace.path, (root / "app").string());
  EXPECT_EQ(first->workspace.tools, (std::vector<std::string>{"read", "shell"}));

  // Another spelling of the same directory: the stored row comes back and the new name and tools are ignored.
  auto second = db.workspace_open_path(root / "app" / ".." / "app", "other", std::nullopt);
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->created);
  EXPECT_EQ(second->workspace, first->workspace);
  EXPECT_EQ(db.workspace_find_by_path(root / "." / "app").value(), first->workspace);
  EXPECT_FALSE(db.workspace_find_by_path(root / "missing").value());

  // A blank name falls back to the path's last segment; no tool list stays NULL.
  auto blank = db.workspace_open_path(root / "lib", " \t", std::nullopt);
  ASSERT_TRUE(blank);
  EXPECT_TRUE(blank->created);
  EXPECT_EQ(blank->workspace.name, "lib");
  EXPECT_FALSE(blank->workspace.tools);
}

TEST_F(DbTest, BusyWorkspaceIsTheOneOfItsOldestLock) {
  const auto ws = workspace("a");
  const auto other = workspace("b");
  const auto s1 = session(ws.workspace_id);
  const auto s2 = session(ws.workspace_id);
  const auto elsewhere = session(other.workspace_id);

  EXPECT_FALSE(db.workspace_busy_session(ws.workspace_id).value());
  ASSERT_TRUE(db.session_lock_acquire(elsewhere.session_id, common::TurnId::generate(), std::nullopt));
  EXPECT_FALSE(db.workspace_busy_session(ws.workspace_id).value());

  clock->advance(std::chrono::seconds{1});
  ASSERT_TRUE(db.session_lock_acquire(s2.session_id, common::TurnId::generate(), std::nullopt));
  clock->advance(std::chrono::seconds{1});
  ASSERT_TRUE(db.session_lock_acquire(s1.session_id, common::TurnId::generate(), std::nullopt));
  EXPECT_EQ(db.workspace_busy_session(ws.workspace_id).value(), s2.session_id);
}

class RewindTest : public DbTest {
 protected:
  RewindTest() : s(session(workspace().workspace_id)) {
    for (std::int64_t turn : {1, 1, 2, 3}) entry(s.session_id, turn);
    for (const char* request : {"r1", "r2"}) EXPECT_TRUE(db.mailbox_enqueue(s.session_id, request, "[]"));
  }
  std::int64_t entries() const {
    return count("SELECT COUNT(*) FROM session_entry WHERE session_id = '" + s.session_id.to_string() + "'");
  }
  std::int64_t pending() const {
    return count("SELECT COUNT(*) FROM mailbox WHERE session_id = '" + s.session_id.to_string() + "'");
  }
  store::SessionRow s;
};

TEST_F(RewindTest, DropsPendingInputAndLaterTurns) {
  ASSERT_TRUE(db.session_rewind(s.session_id, 3));
  EXPECT_EQ(pending(), 0);
  EXPECT_EQ(entries(), 4);

  ASSERT_TRUE(db.mailbox_enqueue(s.session_id, "r3", "[]"));
  ASSERT_TRUE(db.session_rewind(s.session_id, 1));
  EXPECT_EQ(pending(), 0);
  EXPECT_EQ(entries(), 2);
  ASSERT_TRUE(db.session_rewind(s.session_id, 0));
  EXPECT_EQ(entries(), 0);
}

// The cut holds the session's lock; a submission stored after the lock was taken is not one the cut drops.
TEST_F(RewindTest, ASubmissionStoredAfterTheCutsLockStays) {
  clock->advance(std::chrono::seconds{1});
  ASSERT_TRUE(db.session_lock_acquire(s.session_id, common::TurnId::generate(), std::nullopt));
  clock->advance(std::chrono::milliseconds{1});
  const auto late = must(db.mailbox_enqueue(s.session_id, "late", "[]"));
  ASSERT_TRUE(db.session_rewind(s.session_id, 1));
  const auto left = must(db.with([&](auto& conn, auto& c) { return store::MailboxStore(conn, c).list(s.session_id); }));
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].submission_id, late.submission_id);
  EXPECT_EQ(entries(), 2);
}

TEST_F(RewindTest, AFailedTruncationKeepsTheQueuedInput) {
  sql("CREATE TEMP TRIGGER refuse_cut BEFORE DELETE ON session_entry BEGIN SELECT RAISE(ABORT, 'disk says no'); END");
  auto r = db.session_rewind(s.session_id, 1);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("disk says no"), std::string::npos) << r.error().message();
  EXPECT_EQ(pending(), 2);
  EXPECT_EQ(entries(), 4);
}

TEST_F(DbTest, ObjectReferencesComeFromEntriesAndProcessTaskOutputs) {
  const auto s = session(workspace().workspace_id);
  const auto in_entry = must(objects.put("in entry"));
  const auto task_output = must(objects.put("task output"));
  const auto loose = must(objects.put("loose"));
  entry(s.session_id, 1, in_entry);

  // Without the task tables no task names anything.
  EXPECT_EQ(db.object_unreferenced(task_output).value(), true);
  EXPECT_TRUE(db.task_result_objects().value().empty());

  task_table();
  task_result(R"({"kind":"process","exit_code":0,"output_object_id":")" + task_output.to_string() +
              R"(","output_chars":3})");
  task_result(R"({"kind":"process","exit_code":null,"output_object_id":null,"output_chars":0})");
  task_result(R"({"kind":"agent","child_session_id":")" + s.session_id.to_string() +
              R"(","final_entry_id":null,"conclusion":")" + loose.to_string() + R"("})");

  EXPECT_EQ(db.object_unreferenced(in_entry).value(), false);
  EXPECT_EQ(db.object_unreferenced(task_output).value(), false);
  EXPECT_EQ(db.object_unreferenced(loose).value(), true);  // an agent's text naming it is no reference
  EXPECT_EQ(db.task_result_objects().value(), std::vector<objects::ObjectId>{task_output});
  EXPECT_EQ(db.entry_object_ids().value(), std::vector<objects::ObjectId>{in_entry});

  // An unreadable result fails the check only for the objects it may name.
  task_result("{\"kind\":\"process\",\"output_object_id\":\"" + loose.to_string() + "\",\"output_chars\":\"x\"");
  EXPECT_FALSE(db.object_unreferenced(loose));
  EXPECT_EQ(db.object_unreferenced(must(objects.put("unrelated"))).value(), true);
  EXPECT_FALSE(db.task_result_objects());
}

TEST_F(DbTest, CatalogueRefreshGoesOnPastAFailingEntry) {
  sql("CREATE TEMP TRIGGER refuse_bad BEFORE INSERT ON extension WHEN NEW.extension_id = 'bad'"
      " BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // A group whose member row fails leaves no half of itself behind.
  sql("CREATE TEMP TRIGGER refuse_member BEFORE INSERT ON extension_group_member WHEN NEW.group_id = 'half'"
      " BEGIN SELECT RAISE(ABORT, 'refused'); END");
  std::vector<store::CatalogEntry> entries{{.extension_id = "bad", .name = "Bad"},
                                           {.extension_id = "node", .name = "Node"}};
  std::vector<store::GroupDefinition> groups{
      {.group_id = "half", .name = "Half", .members = {{.extension_id = "node"}}},
      {.group_id = "js", .name = "JavaScript", .members = {{.extension_id = "node"}}}};
  db.runtime_catalog_apply(entries, groups);
  EXPECT_TRUE(db.extension_get("node").value());
  EXPECT_FALSE(db.extension_get("bad").value());
  EXPECT_FALSE(db.extension_group_get("half").value());
  EXPECT_TRUE(db.extension_group_get("js").value());
}

// A failure that ends the whole transaction (as a full disk or an I/O error does) takes back the rows before it:
// the refresh neither writes the rest one by one outside it nor loses the good rows taken back.
TEST_F(DbTest, CatalogueRefreshWhoseTransactionARowEndsStillAppliesEveryOtherRow) {
  const auto name = [&](const char* id) {
    const auto row = must(db.extension_get(id));
    return row ? row->name : std::string("none");
  };
  const auto group_name = [&](const char* id) {
    const auto row = must(db.extension_group_get(id));
    return row ? row->name : std::string("none");
  };
  db.runtime_catalog_apply({{.extension_id = "node", .name = "Node 1"}, {.extension_id = "python", .name = "Python 1"}},
                           {{.group_id = "js", .name = "JS 1", .members = {{.extension_id = "node"}}}});
  sql("CREATE TEMP TRIGGER end_all BEFORE INSERT ON extension WHEN NEW.extension_id = 'ends'"
      " BEGIN SELECT RAISE(ROLLBACK, 'gone'); END");
  sql("CREATE TEMP TRIGGER end_group BEFORE INSERT ON extension_group WHEN NEW.group_id = 'ends'"
      " BEGIN SELECT RAISE(ROLLBACK, 'gone'); END");
  db.runtime_catalog_apply({{.extension_id = "node", .name = "Node 2"},
                            {.extension_id = "ends", .name = "Ends"},
                            {.extension_id = "python", .name = "Python 2"}},
                           {{.group_id = "js", .name = "JS 2", .members = {{.extension_id = "python"}}},
                            {.group_id = "ends", .name = "Ends"},
                            {.group_id = "py", .name = "Py", .members = {{.extension_id = "python"}}}});
  EXPECT_EQ(name("node"), "Node 2");
  EXPECT_EQ(name("python"), "Python 2");
  EXPECT_EQ(name("ends"), "none");
  EXPECT_EQ(group_name("js"), "JS 2");
  EXPECT_EQ(group_name("ends"), "none");
  EXPECT_EQ(group_name("py"), "Py");
  EXPECT_FALSE(db.with([](auto& conn, auto&) { return conn.in_transaction(); }));
}

// A full disk (the database may not grow): the row that does not fit is named and taken back, the rows that fit
// still apply, and nothing is left open on the connection.
TEST_F(DbTest, CatalogueRefreshOnAFullDiskKeepsTheRowsThatFit) {
  db.runtime_catalog_apply({{.extension_id = "node", .name = "Node 1"}}, {});
  const auto pages = count("PRAGMA page_count");
  sql("PRAGMA max_page_count = " + std::to_string(pages));
  db.runtime_catalog_apply({{.extension_id = "huge", .name = "Huge", .description = std::string(1 << 20, 'x')},
                            {.extension_id = "node", .name = "Node 2"}},
                           {});
  EXPECT_FALSE(must(db.extension_get("huge")));
  const auto node = must(db.extension_get("node"));
  ASSERT_TRUE(node);
  EXPECT_EQ(node->name, "Node 2");
  EXPECT_FALSE(db.with([](auto& conn, auto&) { return conn.in_transaction(); }));
}

}  // namespace
}  // namespace vantro::state
