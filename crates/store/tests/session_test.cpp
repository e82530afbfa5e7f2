#include "vantro/store/session.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "fixture.hpp"
#include "vantro/testing/expected.hpp"

using namespace std::chrono;
using namespace vantro::store;
using vantro::common::SessionId;
using vantro::common::WorkspaceId;
using vantro::testing::must;

namespace {

class SessionTest : public test_support::StoreTest {
 protected:
  SessionStore sessions{*conn, clock};

  SessionRow child_of(const SessionRow& parent, std::string agent) {
    return vantro::testing::must(sessions.create(NewSession{.workspace_id = WorkspaceId::generate(),
                                                            .kind = SessionKind::chat,
                                                            .exec_cwd = "/wt",
                                                            .agent = std::move(agent),
                                                            .model_ref = "p:m",
                                                            .parent_session_id = parent.session_id}));
  }
  std::vector<SessionId> ids(const SessionFilter& f) {
    std::vector<SessionId> out;
    auto rows = must(sessions.list(f));
    for (const auto& r : rows) out.push_back(r.session_id);
    return out;
  }
};

}  // namespace

TEST_F(SessionTest, CreateWorksOutTheTreeFields) {
  auto root = new_session();
  EXPECT_EQ(root.agent, "main");
  EXPECT_EQ(root.agent_paths, std::vector<std::string>{"main"});
  EXPECT_EQ(root.root_session_id, root.session_id);
  EXPECT_EQ(root.created_at, root.updated_at);
  EXPECT_EQ(root.created_at, clock.now());

  auto researcher = child_of(root, "researcher");
  auto coder = sessions.create(NewSession{.workspace_id = WorkspaceId::generate(),
                                          .kind = SessionKind::task,
                                          .exec_cwd = "/other",
                                          .agent = "coder",
                                          .model_ref = "q:n",
                                          .parent_session_id = researcher.session_id});
  ASSERT_TRUE(coder);
  EXPECT_EQ(coder->agent_paths, (std::vector<std::string>{"main", "researcher", "coder"}));
  EXPECT_EQ(coder->workspace_id, root.workspace_id);
  EXPECT_EQ(coder->kind, SessionKind::chat);
  EXPECT_EQ(coder->root_session_id, root.session_id);
  EXPECT_EQ(coder->parent_session_id, researcher.session_id);
  EXPECT_EQ(coder->exec_cwd, "/other");
  EXPECT_EQ(coder->model_ref, "q:n");
  EXPECT_EQ(must(sessions.get(coder->session_id)).value(), *coder);

  const auto ghost = SessionId::generate();
  auto orphan = sessions.create(NewSession{.workspace_id = WorkspaceId::generate(), .parent_session_id = ghost});
  ASSERT_FALSE(orphan);
  EXPECT_EQ(orphan.error().message(), "no such session: " + ghost.to_string());

  auto bad_model = sessions.create(NewSession{.workspace_id = WorkspaceId::generate(), .model_ref = "nocolon"});
  EXPECT_TRUE(!bad_model && bad_model.error().is<StoreError::Sqlite>());
}

TEST_F(SessionTest, ListFilters) {
  const auto ws = WorkspaceId::generate();
  auto old_root = new_session(ws);
  clock.advance(seconds{1});
  auto new_root = new_session(ws);
  clock.advance(seconds{1});
  auto sub = child_of(new_root, "helper");
  auto task = must(sessions.create(NewSession{.workspace_id = ws, .kind = SessionKind::task}));
  auto archived = new_session(ws);
  sql("UPDATE session SET archived_at = '2025-03-05 00:00:00+00:00' WHERE session_id = '" +
      archived.session_id.to_string() + "'");
  new_session();  // another workspace

  EXPECT_EQ(ids({.workspace_id = ws}), (std::vector{new_root.session_id, old_root.session_id}));
  auto with_subs = ids({.workspace_id = ws, .include_sub_agents = true});
  EXPECT_EQ(with_subs.size(), 3u);
  EXPECT_NE(std::find(with_subs.begin(), with_subs.end(), sub.session_id), with_subs.end());
  auto with_tasks = ids({.workspace_id = ws, .include_task_sessions = true});
  EXPECT_NE(std::find(with_tasks.begin(), with_tasks.end(), task.session_id), with_tasks.end());
  auto with_archived = ids({.workspace_id = ws, .include_archived = true});
  EXPECT_NE(std::find(with_archived.begin(), with_archived.end(), archived.session_id), with_archived.end());
  EXPECT_EQ(must(sessions.get(archived.session_id)).value().archived_at,
            std::optional(parse_timestamp("2025-03-05 00:00:00+00:00").value()));
}

TEST_F(SessionTest, TitlePrecedence) {
  struct Case {
    std::optional<TitleSource> current;
    TitleSource incoming;
    bool written;
  };
  const Case cases[] = {
      {std::nullopt, TitleSource::draft, true},        {std::nullopt, TitleSource::model, true},
      {TitleSource::draft, TitleSource::draft, true},  {TitleSource::draft, TitleSource::model, true},
      {TitleSource::model, TitleSource::draft, false}, {TitleSource::model, TitleSource::model, false},
      {TitleSource::model, TitleSource::user, true},   {TitleSource::user, TitleSource::draft, false},
      {TitleSource::user, TitleSource::model, false},  {TitleSource::user, TitleSource::user, true},
  };
  for (const auto& c : cases) {
    auto s = new_session();
    if (c.current) {
      ASSERT_EQ(sessions.set_title(s.session_id, "before", *c.current), true);
    }
    clock.advance(seconds{1});
    const auto before = must(sessions.get(s.session_id)).value();
    EXPECT_EQ(sessions.set_title(s.session_id, "after", c.incoming), c.written);
    const auto after = must(sessions.get(s.session_id)).value();
    EXPECT_EQ(after.title, c.written ? "after" : before.title);
    EXPECT_EQ(after.updated_at, c.written ? clock.now() : before.updated_at);
  }

  auto s = new_session();
  ASSERT_TRUE(sessions.set_title(s.session_id, "mine", TitleSource::user));
  ASSERT_TRUE(sessions.clear_title(s.session_id));
  EXPECT_EQ(must(sessions.get(s.session_id)).value().title_source, std::nullopt);
  EXPECT_EQ(sessions.set_title(s.session_id, "draft", TitleSource::draft), true);

  const auto ghost = SessionId::generate();
  EXPECT_TRUE(sessions.set_title(ghost, "x", TitleSource::user).error().is<StoreError::NoSuchSession>());
  EXPECT_TRUE(sessions.clear_title(ghost));
}

TEST_F(SessionTest, FieldUpdates) {
  auto s = new_session();
  clock.advance(seconds{5});
  ASSERT_TRUE(sessions.set_exec_cwd(s.session_id, "/repo/.worktrees/a"));
  EXPECT_EQ(must(sessions.get(s.session_id)).value().exec_cwd, "/repo/.worktrees/a");
  EXPECT_EQ(must(sessions.exec_cwd(s.session_id)), "/repo/.worktrees/a");
  ASSERT_TRUE(sessions.set_exec_cwd(s.session_id, std::nullopt));
  EXPECT_EQ(must(sessions.exec_cwd(s.session_id)), std::nullopt);
  ASSERT_TRUE(sessions.set_model_ref(s.session_id, "openai:gpt"));
  auto row = must(sessions.get(s.session_id)).value();
  EXPECT_EQ(row.exec_cwd, std::nullopt);
  EXPECT_EQ(row.model_ref, "openai:gpt");
  EXPECT_EQ(row.updated_at, clock.now());
  EXPECT_TRUE(sessions.set_model_ref(s.session_id, "bad:").error().is<StoreError::Sqlite>());

  const auto ghost = SessionId::generate();
  EXPECT_EQ(sessions.set_model_ref(ghost, "p:m").error().message(), "no such session: " + ghost.to_string());
  EXPECT_TRUE(sessions.set_exec_cwd(ghost, "/x").error().is<StoreError::NoSuchSession>());
  EXPECT_TRUE(sessions.exec_cwd(ghost).error().is<StoreError::NoSuchSession>());
}

TEST_F(SessionTest, DeleteTakesTheWholeSubAgentTree) {
  auto root = new_session(), other = new_session();
  auto a = child_of(root, "a");
  auto b = child_of(a, "b");
  auto sibling = child_of(other, "c");
  sql("INSERT INTO session_entry (entry_id, session_id, seq, turn_seq, turn_id, kind, data, created_at) VALUES"
      " ('e1', '" +
      b.session_id.to_string() + "', 1, 1, 't', 'user', '{}', 't')");
  ASSERT_TRUE(sessions.remove(root.session_id));
  for (const auto& gone : {root, a, b}) EXPECT_EQ(must(sessions.get(gone.session_id)).has_value(), false);
  EXPECT_TRUE(must(sessions.get(other.session_id)).has_value());
  EXPECT_TRUE(must(sessions.get(sibling.session_id)).has_value());
  auto stmt = conn->prepare("SELECT COUNT(*) FROM session_entry");
  VANTRO_ASSERT_OK(stmt);
  ASSERT_TRUE(must(stmt->step()));
  EXPECT_EQ(must(stmt->int64(0)), 0);
  EXPECT_TRUE(sessions.remove(SessionId::generate()));  // nothing there is no error
}

TEST_F(SessionTest, UnknownStoredTextsFailTheRead) {
  auto s = new_session();
  const std::string where = " WHERE session_id = '" + s.session_id.to_string() + "'";
  sql("UPDATE session SET title_source = 'robot'" + where);
  auto r = sessions.get(s.session_id);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("malformed TitleSource: \"robot\""), std::string::npos) << r.error().message();
  sql("PRAGMA ignore_check_constraints = ON; UPDATE session SET title_source = NULL, kind = 'Chat'" + where);
  EXPECT_NE(sessions.get(s.session_id).error().message().find("malformed SessionKind: \"Chat\""), std::string::npos);
  sql("UPDATE session SET kind = 'chat', created_at = 'yesterday'" + where);
  EXPECT_TRUE(sessions.get(s.session_id).error().is<StoreError::Sqlite>());
}

// The working folder read by itself answers as the whole row does wherever the row reads, and still answers when
// an unrelated column of the row is spoilt.
TEST_F(SessionTest, TheWorkingFolderAloneAnswersAsTheRow) {
  const auto link = dir / "link";
  std::filesystem::create_directories(dir / "real");
  std::filesystem::create_directory_symlink(dir / "real", link);
  struct Case {
    const char* name;
    std::string stored;  // SQL for the column
  } cases[] = {
      {"none", "NULL"},
      {"empty", "''"},
      {"odd bytes", "CAST(X'2F6120622FFF010A' AS TEXT)"},
      {"unicode", "'/仓库/ü'"},
      {"symlink", "'" + link.string() + "'"},
      {"verbatim prefix", "'\\\\?\\C:\\w'"},
      {"a number", "7"},
      {"bytes", "X'2F61'"},
  };
  for (const auto& c : cases) {
    auto s = new_session();
    sql("UPDATE session SET exec_cwd = " + c.stored + " WHERE session_id = '" + s.session_id.to_string() + "'");
    auto row = sessions.get(s.session_id);
    auto alone = sessions.exec_cwd(s.session_id);
    ASSERT_EQ(row.has_value(), alone.has_value()) << c.name;
    if (row) EXPECT_EQ(*alone, row->value().exec_cwd) << c.name;
    else EXPECT_TRUE(alone.error().is<StoreError::Sqlite>() && row.error().is<StoreError::Sqlite>()) << c.name;
  }

  auto s = new_session();
  ASSERT_TRUE(sessions.set_exec_cwd(s.session_id, link.string()));
  sql("UPDATE session SET created_at = 'yesterday', agent_paths = 7 WHERE session_id = '" + s.session_id.to_string() +
      "'");
  EXPECT_FALSE(sessions.get(s.session_id));
  EXPECT_EQ(must(sessions.exec_cwd(s.session_id)), link.string());
}
