#include "vantro/store/entry_search.hpp"

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "vantro/objects/fs_object_store.hpp"
#include "vantro/store/migrations.hpp"
#include "vantro/testing/expected.hpp"

using namespace vantro::store;
using vantro::common::SessionId;
using vantro::common::TurnId;
using vantro::objects::FsObjectStore;
using vantro::testing::must;

namespace {

std::string text_data(std::string_view text) { return R"({"type":"text","text":")" + std::string(text) + R"("})"; }

class EntrySearchTest : public test_support::StoreTest {
 protected:
  EntrySearchTest() : objects(must(FsObjectStore::create(dir / "objects"))) {}

  StoredEntry add(const SessionRow& s, std::int64_t turn, EntryKind kind, std::string data) {
    auto& id = turns[{s.session_id.to_string(), turn}];
    if (id == TurnId{}) id = TurnId::generate();
    return must(
        EntryStore(*conn, clock)
            .append(
                {.session_id = s.session_id, .turn_seq = turn, .turn_id = id, .kind = kind, .data = std::move(data)},
                objects));
  }
  std::vector<std::int64_t> matches(const SessionRow& s, std::string_view query) {
    std::vector<std::int64_t> out;
    for (const auto& row : must(search.session_matches(s.session_id, query, 100))) out.push_back(row.seq);
    return out;
  }
  std::vector<std::int64_t> indexed(const SessionRow& s, std::string_view query) {
    std::vector<std::int64_t> out;
    const auto found = must(search.candidates(query, 100)).value();
    for (const auto& [session, seq] : found)
      if (session == s.session_id) out.push_back(seq);
    std::sort(out.begin(), out.end());
    return out;
  }
  std::int64_t index_rows() {
    auto stmt = must(conn->prepare("SELECT COUNT(*) FROM entry_text"));
    EXPECT_TRUE(must(stmt.step()));
    return must(stmt.int64(0));
  }

  FsObjectStore objects;
  EntrySearch search{*conn, clock};
  std::map<std::pair<std::string, std::int64_t>, TurnId> turns;
};

}  // namespace

TEST(EntrySearchText, TakesTheTextATranscriptShows) {
  struct Case {
    EntryKind kind;
    std::string data;
    std::optional<SearchKind> kind_shown;
    std::string text;
  };
  const Case cases[] = {
      {EntryKind::User, text_data("Hello"), SearchKind::user, "Hello"},
      {EntryKind::Steering, text_data("faster"), SearchKind::steering, "faster"},
      {EntryKind::AssistantText, R"({"type":"text","text":"Done.","truncated":false})", SearchKind::text, "Done."},
      {EntryKind::User, R"({"type":"skill_invocation","name":"deploy","args":"prod"})", SearchKind::user,
       "/deploy prod"},
      {EntryKind::User, R"({"type":"skill","name":"review"})", SearchKind::user, "/review"},
      {EntryKind::SkillUnload, R"({"type":"skill_unload","name":"deploy"})", SearchKind::user, "/unload deploy"},
      {EntryKind::User, R"({"type":"file","path":"/tmp/a.txt"})", std::nullopt, ""},
      {EntryKind::User, R"({"type":"image","source":{"path":"/tmp/a.png"}})", std::nullopt, ""},
      {EntryKind::Thinking, R"({"type":"reasoning","text":"secret"})", std::nullopt, ""},
      {EntryKind::ToolResult, R"({"type":"tool_result","content":"found it"})", std::nullopt, ""},
      {EntryKind::Event, R"({"level":"info","code":"x","message":"note"})", std::nullopt, ""},
      {EntryKind::AssistantText, R"({"type":"reasoning","text":"x"})", std::nullopt, ""},
      {EntryKind::User, "not json", std::nullopt, ""},
      {EntryKind::User, text_data(""), std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto found = entry_search_text(c.kind, c.data);
    ASSERT_EQ(found.has_value(), c.kind_shown.has_value()) << c.data;
    if (!found) continue;
    EXPECT_EQ(found->kind, *c.kind_shown) << c.data;
    EXPECT_EQ(found->text, c.text);
  }
}

TEST(EntrySearchText, FoldsTheWholeOfUnicode) {
  EXPECT_EQ(fold_for_search("HeLLo"), "hello");
  EXPECT_EQ(fold_for_search("ÄÖÜ STRASSE"), "äöü strasse");
  EXPECT_EQ(fold_for_search("\u039f\u0394\u039f\u03a3"), "\u03bf\u03b4\u03bf\u03c2");  // final sigma
  EXPECT_EQ(fold_for_search("\u0130"), "i\u0307");                                     // one letter becomes two
}

TEST_F(EntrySearchTest, EntriesAreIndexedWhenWrittenAndLeaveWithTheirSession) {
  auto s = new_session();
  add(s, 1, EntryKind::User, text_data("Where is the Parser?"));
  add(s, 1, EntryKind::ToolResult, R"({"type":"tool_result","content":"parser.cpp"})");
  // Over the inline limit: the row keeps a stub, the index the text.
  add(s, 1, EntryKind::AssistantText, text_data(std::string(kMaxInlineDataBytes, 'x') + " the parser"));
  add(s, 2, EntryKind::Steering, text_data("PARSER first"));

  EXPECT_EQ(indexed(s, "parser"), (std::vector<std::int64_t>{1, 3, 4}));
  EXPECT_EQ(matches(s, "parser"), (std::vector<std::int64_t>{1, 3, 4}));
  EXPECT_EQ(matches(s, "pa"), (std::vector<std::int64_t>{1, 3, 4}));
  auto row = must(search.entry_match(s.session_id, 4, "parser")).value();
  EXPECT_EQ(row.kind, SearchKind::steering);
  EXPECT_EQ(row.text, "PARSER first");
  EXPECT_EQ(row.turn_seq, 2);
  EXPECT_FALSE(must(search.entry_match(s.session_id, 4, "where")));

  // Rewinding, forking and deleting keep the index in step with the entries.
  auto copy = new_session();
  ASSERT_TRUE(EntryStore(*conn, clock).fork_copy(s.session_id, 1, copy.session_id));
  EXPECT_EQ(indexed(copy, "parser"), (std::vector<std::int64_t>{1, 3}));
  ASSERT_TRUE(EntryStore(*conn, clock).truncate_after(s.session_id, 1));
  EXPECT_EQ(indexed(s, "parser"), (std::vector<std::int64_t>{1, 3}));
  EXPECT_EQ(index_rows(), 4);
  ASSERT_TRUE(SessionStore(*conn, clock).remove(s.session_id));
  EXPECT_EQ(index_rows(), 2);
  EXPECT_TRUE(indexed(s, "parser").empty());
}

TEST_F(EntrySearchTest, ManyMatchesAnswerNoCandidates) {
  auto s = new_session();
  for (int i = 0; i < 5; ++i) add(s, 1, EntryKind::User, text_data("same words"));
  EXPECT_EQ(must(search.candidates("words", 5)).value().size(), 5u);
  EXPECT_FALSE(must(search.candidates("words", 4)));
  EXPECT_EQ(must(search.session_matches(s.session_id, "words", 2)).size(), 2u);
  EXPECT_TRUE(must(search.session_matches(s.session_id, "words", 0)).empty());
  // Quotes and FTS operators in a query are plain text.
  add(s, 2, EntryKind::User, text_data(R"(say \"AND\" OR* not)"));
  EXPECT_EQ(must(search.candidates(R"("and" or*)", 10)).value().size(), 1u);
}

TEST_F(EntrySearchTest, EntriesOfAnOlderFileAreIndexedFromTheBacklog) {
  // Entries written before the index existed, one of them with its data in a payload object.
  auto s = new_session();
  add(s, 1, EntryKind::User, text_data("old question"));
  add(s, 1, EntryKind::AssistantText, text_data(std::string(kMaxInlineDataBytes, 'y') + " old answer"));
  add(s, 1, EntryKind::ToolResult, R"({"type":"tool_result","content":"old output"})");
  sql("DELETE FROM entry_text;"
      "INSERT INTO entry_text_backlog (entry_rowid) SELECT id FROM session_entry"
      " WHERE kind IN ('user', 'assistant_text');"
      "INSERT INTO entry_text_backlog (entry_rowid) VALUES (999);");
  EXPECT_TRUE(indexed(s, "old").empty());

  EXPECT_EQ(must(search.index_backlog(objects, 2)), 1);
  EXPECT_EQ(must(search.index_backlog(objects, 2)), 0);
  EXPECT_EQ(indexed(s, "old"), (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(must(search.index_backlog(objects, 2)), 0);
  EXPECT_EQ(index_rows(), 2);
}

TEST_F(EntrySearchTest, TheMigrationPutsEveryEarlierTextEntryInTheBacklog) {
  auto path = dir / "old.db";
  {
    auto old = must(sqlite::Connection::open(path));
    for (int n = 1; n < kSchemaVersion; ++n) ASSERT_TRUE(old.execute_batch(migrations()[n - 1])) << n;
    ASSERT_TRUE(old.execute_batch(
        "PRAGMA user_version = " + std::to_string(kSchemaVersion - 1) +
        ";"
        "INSERT INTO session (session_id, workspace_id, root_session_id, created_at, updated_at)"
        " VALUES ('s', 'w', 's', 't', 't');"
        "INSERT INTO session_entry (entry_id, session_id, seq, turn_seq, turn_id, kind, data, created_at) VALUES"
        " ('a', 's', 1, 1, 't', 'user', '{}', 't'), ('b', 's', 2, 1, 't', 'tool_result', '{}', 't'),"
        " ('c', 's', 3, 1, 't', 'assistant_text', '{}', 't');"));
  }
  auto conn2 = must(open_state_db(path));
  auto stmt = must(conn2.prepare("SELECT COUNT(*) FROM entry_text_backlog"));
  ASSERT_TRUE(must(stmt.step()));
  EXPECT_EQ(must(stmt.int64(0)), 2);
}

TEST_F(EntrySearchTest, TurnWindowsCountTurnsNotEntries) {
  auto s = new_session();
  for (std::int64_t turn = 1; turn <= 4; ++turn) {
    add(s, turn, EntryKind::User, text_data("q" + std::to_string(turn)));
    add(s, turn, EntryKind::AssistantText, text_data("a" + std::to_string(turn)));
  }
  struct Case {
    std::optional<std::int64_t> after;
    std::optional<std::uint32_t> offset, limit;
    std::vector<std::int64_t> turns;  // of the entries, in order
    std::uint64_t total;
  };
  const Case cases[] = {
      {1, 1, 1, {3, 3}, 3},
      {std::nullopt, std::nullopt, std::nullopt, {1, 1, 2, 2, 3, 3, 4, 4}, 4},
      {std::nullopt, std::nullopt, 2, {3, 3, 4, 4}, 4},
      {std::nullopt, 0, 0, {}, 4},
      {std::nullopt, 4, std::nullopt, {}, 4},
      {std::nullopt, 3, 5, {1, 1}, 4},
      {4, std::nullopt, std::nullopt, {}, 0},
      {9, std::nullopt, std::nullopt, {}, 0},
  };
  for (const auto& c : cases) {
    auto window = must(search.turn_window(s.session_id, c.after, c.offset, c.limit));
    std::vector<std::int64_t> turns_seen;
    for (const auto& e : window.entries) turns_seen.push_back(e.turn_seq);
    EXPECT_EQ(turns_seen, c.turns) << c.after.value_or(-1) << " " << c.offset.value_or(99) << " "
                                   << c.limit.value_or(99);
    EXPECT_EQ(window.total, c.total);
  }
  EXPECT_EQ(must(search.last_turn_id(s.session_id)), (turns[{s.session_id.to_string(), 4}]));
  EXPECT_EQ(must(search.session_stats(s.session_id))->turns, 4);

  auto empty = new_session();
  EXPECT_EQ(must(search.turn_window(empty.session_id, std::nullopt, std::nullopt, std::nullopt)).total, 0u);
  EXPECT_FALSE(must(search.last_turn_id(empty.session_id)));
  add(empty, 1, EntryKind::Event, R"({"level":"info","code":"c","message":"m"})");
  EXPECT_FALSE(must(search.session_stats(empty.session_id)));
}

TEST_F(EntrySearchTest, ADeleteIsRefusedWhileATurnHoldsTheSessionTree) {
  auto root = new_session();
  auto child = must(SessionStore(*conn, clock).create({.parent_session_id = root.session_id}));
  sql("INSERT INTO session_locks (session_id, turn_id, holder_id, pid, acquired_at, heartbeat_at) VALUES ('" +
      root.session_id.to_string() + "', 't', 'h', 1, 'x', 'x')");
  SessionStore sessions(*conn, clock);
  EXPECT_FALSE(must(sessions.remove_unless_locked(child.session_id)));
  EXPECT_FALSE(must(sessions.remove_unless_locked(root.session_id)));
  EXPECT_TRUE(must(sessions.get(child.session_id)));
  sql("DELETE FROM session_locks");
  EXPECT_TRUE(must(sessions.remove_unless_locked(root.session_id)));
  EXPECT_FALSE(must(sessions.get(child.session_id)));
}
