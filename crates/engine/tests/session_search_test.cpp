// Session search answers what a plain scan of the transcripts answers (same hits, same order), whatever
// the query's length or script, and cuts its snippets around the match.
#include <gtest/gtest.h>

#include <vantro/testing/state_fixture.hpp>
#include "vantro/common/utf8.hpp"
#include "vantro/engine/session_service.hpp"
#include "vantro/store/entry_search.hpp"

namespace vantro::engine {
namespace {

using vantro::testing::must;

std::string search_text_json(std::string_view text) {
  std::string out = R"({"type":"text","text":)";
  out += '"';
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"}";
}

// What identifies a hit apart from its snippet.
struct HitKey {
  common::SessionId session;
  std::uint32_t turn_seq = 0;
  std::string kind;
  std::string at;
  friend bool operator==(const HitKey&, const HitKey&) = default;
  friend std::ostream& operator<<(std::ostream& os, const HitKey& k) {
    return os << k.session.to_string().substr(0, 8) << "/" << k.turn_seq << "/" << k.kind;
  }
};

class SessionSearchTest : public state::test_support::DbTest {
 protected:
  SessionService service() {
    return SessionService({.db = std::shared_ptr<const state::StateDb>(&db, [](const state::StateDb*) {}),
                           .objects = std::shared_ptr<const objects::ObjectStore>(&objects, [](auto*) {}),
                           .workspaces = {},
                           .router = nullptr,
                           .running_turns = nullptr,
                           .grants = nullptr,
                           .attachments_dir = {}});
  }
  void add(const common::SessionId& session, std::int64_t turn, store::EntryKind kind, const std::string& data) {
    clock->advance(std::chrono::seconds(1));
    must(db.entry_append(
        {.session_id = session, .turn_seq = turn, .turn_id = common::TurnId::generate(), .kind = kind, .data = data},
        objects));
  }
  void say(const common::SessionId& session, std::int64_t turn, std::string_view text,
           store::EntryKind kind = store::EntryKind::User) {
    add(session, turn, kind, search_text_json(text));
  }
  void touch(const common::SessionId& session) {
    clock->advance(std::chrono::seconds(1));
    sql("UPDATE session SET updated_at = '" + store::format_timestamp(clock->now()) + "' WHERE session_id = '" +
        session.to_string() + "'");
  }

  // The transcripts read whole, entry by entry, as a scan without an index does it.
  std::vector<HitKey> scan(const api::SessionSearchReq& req) {
    std::vector<HitKey> out;
    const auto query = store::fold_for_search(common::trim_unicode_white_space(req.query));
    const auto limit = req.limit.value_or(50);
    if (query.empty() || limit == 0) return out;
    std::vector<common::WorkspaceId> workspaces;
    std::optional<store::SessionRow> fixed;
    if (req.session_id) {
      fixed = must(db.session_get(*req.session_id));
      workspaces.push_back(fixed->workspace_id);
    } else if (req.workspace) {
      workspaces.push_back(std::get<api::workspace_selector::Id>(*req.workspace).workspace_id);
    } else {
      for (const auto& w : must(db.workspace_list(false))) workspaces.push_back(w.workspace_id);
    }
    for (const auto& w : workspaces) {
      auto sessions = fixed ? std::vector{*fixed} : must(db.with([&](auto& conn, auto& clk) {
        return store::SessionStore(conn, clk).list({.workspace_id = w});
      }));
      for (const auto& s : sessions) {
        auto entries =
            must(db.with([&](auto& conn, auto& clk) { return store::EntryStore(conn, clk).list(s.session_id); }));
        for (const auto& e : entries) {
          auto shown = store::entry_search_text(e.kind, must(store::EntryStore::load_entry_data(e, objects)));
          if (!shown || store::fold_for_search(shown->text).find(query) == std::string::npos) continue;
          static constexpr const char* kKinds[] = {"user", "text", "steering"};
          out.push_back({s.session_id, static_cast<std::uint32_t>(e.turn_seq), kKinds[static_cast<int>(shown->kind)],
                         codec::format_rfc3339(codec::Timestamp::from_sys(e.created_at))});
          if (out.size() == limit) return out;
        }
      }
    }
    return out;
  }
  std::vector<HitKey> keys(const std::vector<api::SessionSearchHit>& hits) {
    std::vector<HitKey> out;
    for (const auto& h : hits)
      out.push_back(
          {h.session.session_id, h.turn_seq, std::string(codec::name_of(h.kind)), codec::format_rfc3339(h.at)});
    return out;
  }
  std::vector<std::string> snippets(const common::SessionId& session, const std::string& query) {
    std::vector<std::string> out;
    for (const auto& hit : must(service().session_search({.session_id = session, .query = query})))
      out.push_back(hit.snippet);
    return out;
  }
};

TEST_F(SessionSearchTest, HitsAreThoseOfAScanOfTheTranscripts) {
  auto main_ws = workspace("main");
  auto hidden_ws = workspace("hidden");
  sql("UPDATE workspaces SET hidden = 1 WHERE workspace_id = '" + hidden_ws.workspace_id.to_string() + "'");
  auto older = session(main_ws.workspace_id).session_id;
  auto newer = session(main_ws.workspace_id).session_id;
  auto archived = session(main_ws.workspace_id).session_id;
  sql("UPDATE session SET archived_at = '2025-01-01 00:00:00' WHERE session_id = '" + archived.to_string() + "'");
  auto child = must(db.with([&](auto& conn, auto& clk) {
                 return store::SessionStore(conn, clk).create({.parent_session_id = older});
               })).session_id;
  auto task = must(db.task_session_create(main_ws.workspace_id)).session.session_id;
  auto elsewhere = session(hidden_ws.workspace_id).session_id;

  say(older, 1, "Where is the Parser defined?");
  say(older, 1, "The parser lives in src/parse.cpp", store::EntryKind::AssistantText);
  add(older, 1, store::EntryKind::ToolResult, R"({"type":"tool_result","content":"parser toolonly"})");
  add(older, 1, store::EntryKind::Thinking, R"({"type":"reasoning","text":"parser thinkonly"})");
  say(older, 2, "STRASSE und Straße, ΟΔΟΣ, İstanbul, 数据库连接, 🙂 ok");
  say(older, 2, "parser again, PARSER once more", store::EntryKind::Steering);
  add(older, 3, store::EntryKind::User, R"({"type":"skill_invocation","name":"deploy","args":"prod"})");
  say(older, 3, std::string(store::kMaxInlineDataBytes, 'y') + " moved parser", store::EntryKind::AssistantText);
  say(older, 4, R"(say "hi" to the parser)");
  say(newer, 1, "a parser in the newer session");
  say(newer, 1, "bulk " + std::string(5, 'b'));
  for (int i = 0; i < 60; ++i) say(newer, 2 + i / 10, "bulk item " + std::to_string(i));
  say(archived, 1, "archived parser");
  say(child, 1, "sub-agent parser");
  say(task, 1, "task parser");
  say(elsewhere, 1, "hidden parser");
  touch(newer);
  // Entries from before the index: the search indexes them first.
  say(older, 5, "forgotten parser entry");
  sql("DELETE FROM entry_text WHERE rowid = (SELECT MAX(id) FROM session_entry);"
      "INSERT INTO entry_text_backlog (entry_rowid) SELECT MAX(id) FROM session_entry;");

  auto svc = service();
  const api::WorkspaceSelector main_sel = api::workspace_selector::Id{main_ws.workspace_id};
  const api::WorkspaceSelector hidden_sel = api::workspace_selector::Id{hidden_ws.workspace_id};
  const std::vector<api::SessionSearchReq> requests = {
      {.query = "parser"},
      {.query = "  PARSER  "},
      {.query = "pa"},
      {.query = "r"},
      {.query = "ß"},
      {.query = "strasse"},
      {.query = "οδος"},
      {.query = "i̇st"},
      {.query = "数据"},
      {.query = "据"},
      {.query = "🙂 O"},
      {.query = R"("hi")"},
      {.query = "/deploy pr"},
      {.query = "toolonly"},
      {.query = "thinkonly"},
      {.query = "moved parser"},
      {.query = "forgotten"},
      {.query = "bulk"},
      {.query = "bulk", .limit = 1},
      {.query = "bulk", .limit = 55},
      {.query = "parser", .limit = 0},
      {.query = "p", .limit = 0},
      {.workspace = hidden_sel, .query = "parser"},
      {.workspace = main_sel, .query = "parser", .limit = 3},
      {.session_id = archived, .query = "parser"},
      {.session_id = child, .query = "parser"},
      {.workspace = main_sel, .session_id = task, .query = "parser"},
  };
  for (const auto& req : requests) {
    auto hits = must(svc.session_search(req));
    EXPECT_EQ(keys(hits), scan(req)) << req.query << " limit " << req.limit.value_or(50);
  }
  auto all = must(svc.session_search({.query = "parser"}));
  EXPECT_EQ(all.size(), 7u);
  EXPECT_EQ(all.front().session.session_id, newer);  // the newest session first
  EXPECT_EQ(must(svc.session_search({.query = "bulk"})).size(), 50u);
  EXPECT_TRUE(must(svc.session_search({.query = "bulk", .limit = 0})).empty());
  EXPECT_EQ(must(svc.session_search({.query = "strasse"})).size(), 1u);
  EXPECT_EQ(must(svc.session_search({.query = "STRASSE"})).front().session.turn_count, 5u);
}

TEST_F(SessionSearchTest, TheScopeIsCheckedBeforeSearching) {
  auto ws = workspace("one");
  auto other = workspace("two");
  auto id = session(ws.workspace_id).session_id;
  auto svc = service();
  auto ghost = common::SessionId::generate();
  EXPECT_TRUE(must(svc.session_search({.session_id = ghost, .query = " \n "})).empty());
  EXPECT_EQ(svc.session_search({.session_id = ghost, .query = "x"}).error().category,
            transcript::ErrorCategory::NotFound);
  auto mismatch = svc.session_search(
      {.workspace = api::workspace_selector::Id{other.workspace_id}, .session_id = id, .query = "x"});
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().code, "session_workspace_mismatch");
  EXPECT_EQ(
      svc.session_search({.workspace = api::workspace_selector::Id{common::WorkspaceId::generate()}, .query = "x"})
          .error()
          .category,
      transcript::ErrorCategory::NotFound);
}

TEST_F(SessionSearchTest, SnippetsShowAboutASnippetsWidthAroundTheMatch) {
  auto id = session(workspace().workspace_id).session_id;
  const std::string short_text = std::string(20, 'a') + "needle" + std::string(24, 'b');
  say(id, 1, short_text);
  std::string long_text;
  for (int i = 0; i < 40; ++i) long_text += "w" + std::to_string(i % 10) + "rd ";
  long_text.resize(200);
  const std::string before = long_text.substr(125);
  long_text += "MATCHHERE!" + std::string(75, 'c') + "tail";
  say(id, 2, long_text);
  const std::string huge(170, 'q');
  say(id, 3, "xx" + huge + "yy");
  say(id, 4, "ÉTÉ été");

  EXPECT_EQ(snippets(id, "needle"), (std::vector<std::string>{short_text}));
  EXPECT_EQ(snippets(id, "matchhere!"),
            (std::vector<std::string>{"…" + before + "MATCHHERE!" + std::string(75, 'c') + "…"}));
  EXPECT_EQ(snippets(id, huge), (std::vector<std::string>{"…" + huge + "…"}));
  EXPECT_EQ(snippets(id, "été"), (std::vector<std::string>{"ÉTÉ été"}));
}

// Near the number of index matches past which the search scans instead, in either path: the same hits
// as the scan, and each hit's session described as the session list describes it.
TEST_F(SessionSearchTest, QueriesAroundTheIndexCapAnswerWhatTheScanAnswers) {
  auto ws = workspace("main");
  auto empty_ws = workspace("empty");
  std::vector<common::SessionId> sessions;
  for (int i = 0; i < 3; ++i) sessions.push_back(session(ws.workspace_id).session_id);
  // 5,001 entries hold "alpha", 5,000 "beta", 4,999 "gamma".
  for (int i = 0; i < 5001; ++i) {
    std::string text = "alpha";
    if (i < 5000) text += " beta";
    if (i < 4999) text += " gamma";
    say(sessions[static_cast<std::size_t>(i % 3)], 1 + i / 300, text,
        i % 2 ? store::EntryKind::AssistantText : store::EntryKind::User);
  }
  auto gone = session(ws.workspace_id).session_id;
  for (int i = 0; i < 3; ++i) say(gone, 1, "alpha beta gamma");
  auto svc = service();
  VANTRO_ASSERT_OK(svc.session_delete(gone));
  auto answers_only = session(ws.workspace_id).session_id;
  say(answers_only, 0, "gamma from an answer", store::EntryKind::AssistantText);
  add(answers_only, 1, store::EntryKind::ToolResult, R"({"type":"tool_result","content":"gamma"})");
  touch(sessions[1]);

  std::unordered_map<common::SessionId, api::SessionSummary> listed;
  auto page = must(svc.session_list({.workspace = api::workspace_selector::Id{ws.workspace_id}}));
  for (auto& summary : page.items) listed.emplace(summary.session_id, summary);
  const api::WorkspaceSelector empty_sel = api::workspace_selector::Id{empty_ws.workspace_id};
  const std::vector<api::SessionSearchReq> requests = {
      {.query = "alpha"},
      {.query = "beta"},
      {.query = "gamma"},
      {.query = "alpha", .limit = 6000},
      {.query = "beta", .limit = 6000},
      {.query = "gamma", .limit = 6000},
      {.query = "a beta g", .limit = 6000},
      {.query = "gamma from"},
      {.query = std::string("gam\0ma", 6)},
      {.query = R"(beta" OR "gamma)"},
      {.query = "NEAR(beta gamma)"},
      {.query = "gamma*"},
      {.query = "-beta"},
      {.workspace = empty_sel, .query = "gamma"},
  };
  for (const auto& req : requests) {
    const auto hits = must(svc.session_search(req));
    EXPECT_EQ(keys(hits), scan(req)) << req.query << " limit " << req.limit.value_or(50);
    for (const auto& hit : hits) {
      ASSERT_TRUE(listed.contains(hit.session.session_id)) << req.query;
      EXPECT_EQ(hit.session, listed.at(hit.session.session_id)) << req.query;
    }
  }
  EXPECT_EQ(must(svc.session_search({.query = "gamma", .limit = 6000})).size(), 5000u);
}

}  // namespace
}  // namespace vantro::engine
