#include "vantro/store/workspace.hpp"

#include <gtest/gtest.h>

#include "fixture.hpp"

using namespace std::chrono;
using namespace vantro::store;
using vantro::common::WorkspaceId;
using vantro::testing::must;

namespace {

class WorkspaceTest : public test_support::StoreTest {
 protected:
  WorkspaceStore workspaces{*conn, clock};

  WorkspaceId add(const std::string& path, int sort_order = 0, bool pinned = false) {
    const auto id = WorkspaceId::generate();
    sql("INSERT INTO workspaces (workspace_id, name, path, created_at, sort_order, pinned) VALUES ('" + id.to_string() +
        "', 'n', '" + path + "', '2025-01-01 00:00:00+00:00', " + std::to_string(sort_order) + ", " +
        (pinned ? "1" : "0") + ")");
    return id;
  }
  std::vector<std::string> paths(bool include_hidden) {
    std::vector<std::string> out;
    auto rows = workspaces.list(include_hidden);
    EXPECT_TRUE(rows) << rows.error().message();
    if (rows)
      for (const auto& r : *rows) out.push_back(r.path);
    return out;
  }
};

}  // namespace

TEST_F(WorkspaceTest, ListOrder) {
  add("/old");  // never opened, older row
  auto opened_early = add("/early");
  auto opened_late = add("/late");
  add("/new");  // never opened, newest row
  add("/pinned", 5, true);
  add("/first", -1);
  auto hidden = add("/hidden");
  ASSERT_TRUE(workspaces.touch(opened_early));
  clock.advance(seconds{1});
  ASSERT_TRUE(workspaces.touch(opened_late));
  ASSERT_TRUE(workspaces.set_prefs(hidden, {.hidden = true}));

  EXPECT_EQ(paths(false), (std::vector<std::string>{"/pinned", "/first", "/late", "/early", "/new", "/old"}));
  auto all = paths(true);
  EXPECT_EQ(all.size(), 7u);
  EXPECT_NE(std::find(all.begin(), all.end(), "/hidden"), all.end());

  // Opening a hidden workspace shows it again.
  clock.advance(seconds{1});
  ASSERT_TRUE(workspaces.touch(hidden));
  auto row = workspaces.get(hidden);
  ASSERT_TRUE(row);
  EXPECT_FALSE(row->hidden);
  EXPECT_EQ(row->last_opened_at, clock.now());
  EXPECT_TRUE(workspaces.touch(WorkspaceId::generate()));
}

TEST_F(WorkspaceTest, UpdatesReadTheRowBack) {
  auto id = add("/w", 3, true);
  auto renamed = workspaces.rename(id, "  docs  ");
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->name, "docs");
  EXPECT_EQ(workspaces.rename(id, " \u3000\t ").error().message(), "corrupt row: workspace 名字不能为空");
  EXPECT_EQ(must(workspaces.get(id)).name, "docs");

  auto prefs = workspaces.set_prefs(id, {.hidden = true});
  ASSERT_TRUE(prefs);
  EXPECT_TRUE(prefs->hidden);
  EXPECT_TRUE(prefs->pinned);
  EXPECT_EQ(prefs->sort_order, 3);

  EXPECT_EQ(must(workspaces.set_tools(id, std::vector<std::string>{})).tools, std::vector<std::string>{});
  EXPECT_EQ(must(workspaces.set_tools(id, std::vector<std::string>{"read_file", "shell"})).tools,
            (std::vector<std::string>{"read_file", "shell"}));
  EXPECT_EQ(must(workspaces.set_tools(id, std::nullopt)).tools, std::nullopt);

  const auto ghost = WorkspaceId::generate();
  EXPECT_EQ(workspaces.rename(ghost, "x").error().message(), "no such workspace: " + ghost.to_string());
  EXPECT_TRUE(workspaces.set_prefs(ghost, {}).error().is<StoreError::NotFound>());
  EXPECT_EQ(workspaces.find(ghost).value(), std::nullopt);
  EXPECT_EQ(workspaces.remove(id), true);
  EXPECT_EQ(workspaces.remove(id), false);
}

TEST_F(WorkspaceTest, StoredValuesOutsideTheirShapeFailTheRead) {
  auto id = add("/w");
  const std::string where = " WHERE workspace_id = '" + id.to_string() + "'";
  sql("UPDATE workspaces SET sort_order = 4294967296, pinned = 2" + where);
  EXPECT_TRUE(workspaces.get(id).error().is<StoreError::Sqlite>());
  sql("UPDATE workspaces SET sort_order = 1" + where);
  EXPECT_TRUE(must(workspaces.get(id)).pinned);  // any non-zero flag is true
  sql("UPDATE workspaces SET tools = '[\"a\", 1]'" + where);
  EXPECT_TRUE(workspaces.get(id).error().is<StoreError::Sqlite>());
  sql("UPDATE workspaces SET tools = '[\"a\"] x'" + where);
  EXPECT_TRUE(workspaces.get(id).error().is<StoreError::Sqlite>());
}

TEST_F(WorkspaceTest, LiveSessionCountAndDefaultName) {
  const auto ws = add("/w");
  auto root = new_session(ws);
  new_session(ws);
  ASSERT_TRUE(SessionStore(*conn, clock).create({.workspace_id = ws, .kind = SessionKind::task}));
  ASSERT_TRUE(SessionStore(*conn, clock).create({.workspace_id = ws, .parent_session_id = root.session_id}));
  auto archived = new_session(ws);
  sql("UPDATE session SET archived_at = updated_at WHERE session_id = '" + archived.session_id.to_string() + "'");
  EXPECT_EQ(workspaces.live_session_count(ws), 2);

  EXPECT_EQ(WorkspaceStore::default_name("/home/me/project"), "project");
  EXPECT_EQ(WorkspaceStore::default_name("/home/me/project/"), "project");
  EXPECT_EQ(WorkspaceStore::default_name("/"), "/");
  EXPECT_EQ(WorkspaceStore::default_name(""), "");
  EXPECT_EQ(WorkspaceStore::default_name("/tmp/caf\xff"), "caf\xEF\xBF\xBD");
}
