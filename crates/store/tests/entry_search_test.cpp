#include "vantro/store/entry_search.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "fixture.hpp"
#include "vantro/objects/fs_object_store.hpp"
#include "vantro/store/migrations.hpp"
#include "vantro/store/task_schema.hpp"
#include "vantro/testing/expected.hpp"

using namespace vantro::store;
using vantro::common::SessionId;
using vantro::common::TurnId;
using vantro::objects::FsObjectStore;
using vantro::testing::must;

namespace {

std::string text_data(std::string_view text) { return R"({"type":"text","text":")" + std::string(text) + R"("})"; }

// Sessions whose kept turn counts differ from a count of their rows, and kept counts left for no session.
std::vector<std::string> miscounted_sessions(sqlite::Connection& conn) {
  auto stmt = must(conn.prepare(
      "SELECT s.session_id || ' ' || COALESCE(m.turns, 0) || '/' || COALESCE(m.message_turns, 0) FROM session s"
      " LEFT JOIN session_entry_summary m ON m.session_id = s.session_id"
      " WHERE COALESCE(m.turns, 0) != (SELECT COUNT(DISTINCT turn_seq) FROM session_entry e"
      "   WHERE e.session_id = s.session_id)"
      " OR COALESCE(m.message_turns, 0) != (SELECT COUNT(DISTINCT turn_seq) FROM session_entry e"
      "   WHERE e.session_id = s.session_id AND kind != 'event')"
      " UNION ALL SELECT session_id || ' left' FROM session_entry_summary"
      " WHERE session_id NOT IN (SELECT session_id FROM session)"));
  std::vector<std::string> out;
  while (must(stmt.step())) out.emplace_back(must(stmt.text(0)));
  return out;
}

using test_support::schema_objects;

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
  // The session's figures as the kept counts give them, against a scan of its entries.
  void expect_counts_match(const SessionId& s) {
    auto scan = must(conn->prepare(
        "SELECT COUNT(DISTINCT turn_seq), COUNT(DISTINCT CASE WHEN kind != 'event' THEN turn_seq END),"
        " MAX(CASE WHEN kind != 'event' THEN created_at END) IS NOT NULL FROM session_entry WHERE session_id = :s"));
    ASSERT_TRUE(scan.bind(":s", s.to_string()));
    ASSERT_TRUE(must(scan.step()));
    const auto all_turns = must(scan.int64(0));
    const auto message_turns = must(scan.int64(1));
    const bool has_messages = must(scan.int64(2)) != 0;
    EXPECT_EQ(must(search.turn_window(s, std::nullopt, 0, 0)).total, static_cast<std::uint64_t>(all_turns))
        << s.to_string();
    const auto stats = must(search.session_stats(s));
    EXPECT_EQ(stats.has_value(), has_messages) << s.to_string();
    if (stats) {
      EXPECT_EQ(stats->turns, message_turns) << s.to_string();
    }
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
    constexpr int kBeforeIndex = 17;
    for (int n = 1; n <= kBeforeIndex; ++n) ASSERT_TRUE(old.execute_batch(migrations()[n - 1])) << n;
    ASSERT_TRUE(old.execute_batch(
        "PRAGMA user_version = " + std::to_string(kBeforeIndex) +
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

TEST_F(EntrySearchTest, KeptTurnCountsFollowEveryWriteAndRemoval) {
  const auto event = R"({"level":"info","code":"c","message":"m"})";
  auto a = new_session();
  auto b = new_session(a.workspace_id);
  auto only_events = new_session(a.workspace_id);
  // Gaps in the numbers, a turn of events only, turns that mix both.
  for (std::int64_t turn : {1, 2, 5, 6, 9}) {
    if (turn != 6) add(a, turn, EntryKind::User, text_data("q"));
    add(a, turn, EntryKind::Event, event);
    clock.advance(std::chrono::seconds(1));
  }
  add(only_events, 1, EntryKind::Event, event);
  add(only_events, 3, EntryKind::Event, event);
  // An event opens a turn that a message joins later; the entries after them count nothing new.
  auto mixed = new_session(a.workspace_id);
  for (auto kind : {EntryKind::Event, EntryKind::Event, EntryKind::User, EntryKind::Event, EntryKind::AssistantText})
    add(mixed, 4, kind, kind == EntryKind::Event ? event : text_data("m"));
  const auto sessions = {a.session_id, b.session_id, only_events.session_id, mixed.session_id};
  for (const auto& s : sessions) expect_counts_match(s);

  EntryStore entries(*conn, clock);
  EXPECT_EQ(must(entries.fork_copy(a.session_id, 6, b.session_id)), 7);
  add(b, 7, EntryKind::AssistantText, text_data("a"));
  for (const auto& s : sessions) expect_counts_match(s);

  // Rewind; one entry of a turn that keeps others; the last message entry of a turn; a kind changed both ways.
  EXPECT_EQ(must(entries.truncate_after(a.session_id, 5)), 3);
  sql("DELETE FROM session_entry WHERE session_id = '" + b.session_id.to_string() +
      "' AND turn_seq = 1 AND kind = 'event';"
      "DELETE FROM session_entry WHERE session_id = '" +
      b.session_id.to_string() + "' AND turn_seq = 2 AND kind = 'user';");
  for (const auto& s : sessions) expect_counts_match(s);
  sql("UPDATE session_entry SET kind = 'event' WHERE session_id = '" + a.session_id.to_string() +
      "' AND turn_seq = 5 AND kind = 'user';"
      "UPDATE session_entry SET kind = 'user' WHERE session_id = '" +
      only_events.session_id.to_string() + "' AND turn_seq = 3;");
  for (const auto& s : sessions) expect_counts_match(s);
  sql("UPDATE session_entry SET turn_seq = 8 WHERE session_id = '" + b.session_id.to_string() + "' AND turn_seq = 5");
  for (const auto& s : sessions) expect_counts_match(s);

  const auto listed = must(entries.workspace_session_stats(a.workspace_id));
  EXPECT_EQ(listed.size(), 4u);
  for (const auto& s : sessions) EXPECT_EQ(listed.at(s), must(search.session_stats(s)).value()) << s.to_string();

  EXPECT_EQ(must(entries.truncate_after(a.session_id, 0)), 6);
  expect_counts_match(a.session_id);
  EXPECT_FALSE(must(entries.workspace_session_stats(a.workspace_id)).contains(a.session_id));
  ASSERT_TRUE(SessionStore(*conn, clock).remove(b.session_id));
  expect_counts_match(b.session_id);
  auto left = must(conn->prepare("SELECT COUNT(*) FROM session_entry_summary WHERE session_id = :s"));
  ASSERT_TRUE(left.bind(":s", b.session_id.to_string()));
  ASSERT_TRUE(must(left.step()));
  EXPECT_EQ(must(left.int64(0)), 0);
}

TEST_F(EntrySearchTest, TheMigrationCountsTheTurnsOfEarlierSessions) {
  auto path = dir / "old.db";
  {
    auto old = must(sqlite::Connection::open(path));
    constexpr int kBeforeCounts = 18;
    for (int n = 1; n <= kBeforeCounts; ++n) ASSERT_TRUE(old.execute_batch(migrations()[n - 1])) << n;
    ASSERT_TRUE(old.execute_batch(
        "PRAGMA user_version = " + std::to_string(kBeforeCounts) +
        ";"
        "INSERT INTO session (session_id, workspace_id, root_session_id, created_at, updated_at)"
        " VALUES ('s', 'w', 's', 't', 't'), ('e', 'w', 'e', 't', 't');"
        "INSERT INTO session_entry (entry_id, session_id, seq, turn_seq, turn_id, kind, data, created_at) VALUES"
        " ('a', 's', 1, 1, 't', 'user', '{}', 't'), ('b', 's', 2, 1, 't', 'event', '{}', 't'),"
        " ('c', 's', 3, 4, 't', 'event', '{}', 't'), ('d', 's', 4, 7, 't', 'user', '{}', 't'),"
        " ('f', 'e', 1, 2, 't', 'event', '{}', 't');"));
  }
  auto migrated = must(open_state_db(path));
  auto stmt = must(migrated.prepare("SELECT session_id, turns, message_turns FROM session_entry_summary ORDER BY 1"));
  std::vector<std::tuple<std::string, std::int64_t, std::int64_t>> rows;
  while (must(stmt.step()))
    rows.emplace_back(std::string(must(stmt.text(0))), must(stmt.int64(1)), must(stmt.int64(2)));
  EXPECT_EQ(rows, (std::vector<std::tuple<std::string, std::int64_t, std::int64_t>>{{"e", 1, 0}, {"s", 3, 2}}));
}

// Every way a turn's entries come and go, checked against a count of the rows after each step.
TEST_F(EntrySearchTest, KeptTurnCountsMatchTheRowsAfterEveryStep) {
  const auto event = R"({"level":"info","code":"c","message":"m"})";
  auto x = new_session();
  auto y = new_session(x.workspace_id);
  const auto in = [&](const SessionRow& s) { return "session_id = '" + s.session_id.to_string() + "'"; };
  const auto step = [&](const std::string& name) {
    EXPECT_EQ(miscounted_sessions(*conn), std::vector<std::string>{}) << name;
  };
  // Messages then events; events then a message; a compaction; events only.
  for (auto kind : {EntryKind::User, EntryKind::AssistantText, EntryKind::Event, EntryKind::Event})
    add(x, 1, kind, kind == EntryKind::Event ? event : text_data("m"));
  for (auto kind : {EntryKind::Event, EntryKind::Event, EntryKind::ToolCall, EntryKind::Event})
    add(x, 2, kind, kind == EntryKind::Event ? event : R"({"name":"read"})");
  add(x, 3, EntryKind::Compaction, R"({"summary":"s"})");
  add(x, 4, EntryKind::Event, event);
  add(x, 4, EntryKind::Event, event);
  step("appended");

  EntryStore entries(*conn, clock);
  EXPECT_EQ(must(entries.fork_copy(x.session_id, 2, y.session_id)), 8);
  step("forked");
  add(y, 2, EntryKind::Event, event);
  add(y, 3, EntryKind::Event, event);
  add(y, 3, EntryKind::User, text_data("u"));
  step("appended to the fork");

  // The only message of a turn moves to an events-only turn; an event opens a turn; a turn moves to the other
  // session; a message turns into an event.
  sql("UPDATE session_entry SET turn_seq = 4 WHERE " + in(x) + " AND turn_seq = 2 AND kind = 'tool_call'");
  step("message moved");
  sql("UPDATE session_entry SET turn_seq = 7 WHERE " + in(x) + " AND seq = (SELECT MIN(seq) FROM session_entry WHERE " +
      in(x) + " AND turn_seq = 2)");
  step("event moved");
  sql("UPDATE session_entry SET session_id = '" + x.session_id.to_string() + "', seq = seq + 100, turn_seq = 1 WHERE " +
      in(y) + " AND turn_seq = 3");
  step("turn moved between sessions");
  sql("UPDATE session_entry SET kind = 'event' WHERE " + in(x) + " AND kind = 'compaction'");
  step("kind changed");

  sql("DELETE FROM session_entry WHERE " + in(x) + " AND turn_seq = 1 AND kind != 'event'");
  step("a turn's messages deleted");
  EXPECT_GT(must(entries.truncate_after(x.session_id, 3)), 0);
  step("rewound");
  add(x, 4, EntryKind::Event, event);
  add(x, 4, EntryKind::User, text_data("again"));
  step("appended after the rewind");
  ASSERT_TRUE(SessionStore(*conn, clock).remove(y.session_id));
  step("session deleted");
  EXPECT_GT(must(entries.truncate_after(x.session_id, 0)), 0);
  step("emptied");
}

// A file of the schema before the change, with sessions in it: it migrates with true counts, keeps them as
// entries come, and ends with the schema a new home starts from; a migration killed midway leaves a file that
// the next start opens and finishes.
TEST_F(EntrySearchTest, AFileOfTheEarlierSchemaMigratesWithTrueCounts) {
  const auto s = SessionId::generate().to_string();
  const auto t = SessionId::generate().to_string();
  const auto path = dir / "v20.db";
  constexpr int kBefore = 20;
  {
    auto old = must(sqlite::Connection::open(path));
    for (int n = 1; n <= kBefore; ++n) ASSERT_TRUE(old.execute_batch(migrations()[n - 1])) << n;
    const std::string at = "'2025-03-04 05:00:00+00:00'";
    ASSERT_TRUE(old.execute_batch(
        "PRAGMA user_version = " + std::to_string(kBefore) +
        "; INSERT INTO session (session_id, workspace_id, root_session_id, created_at, updated_at) VALUES ('" + s +
        "', 'w', '" + s + "', " + at + ", " + at + "), ('" + t + "', 'w', '" + t + "', " + at + ", " + at +
        ");"
        "INSERT INTO session_entry (entry_id, session_id, seq, turn_seq, turn_id, kind, data, created_at) VALUES"
        " ('a', '" +
        s + "', 1, 1, 't', 'user', '{}', " + at + "), ('b', '" + s + "', 2, 1, 't', 'event', '{}', " + at +
        "), ('c', '" + s + "', 3, 2, 't', 'event', '{}', " + at + "), ('d', '" + t + "', 1, 1, 't', 'event', '{}', " +
        at + "), ('" + vantro::common::EntryId::generate().to_string() + "', '" + t + "', 2, 1, '" +
        TurnId::generate().to_string() + "', 'tool_load', '{}', " + at + ");"));
  }
  std::filesystem::copy_file(path, dir / "killed.db");
  // A start killed while its migration is written.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto raw = sqlite::Connection::open(dir / "killed.db");
    if (!raw || !raw->execute_batch("BEGIN IMMEDIATE") || !raw->execute_batch(migrations()[kBefore])) _exit(2);
    kill(getpid(), SIGKILL);
    _exit(3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

  const auto fresh_schema = schema_objects(*conn);
  for (const auto& file : {path, dir / "killed.db"}) {
    auto migrated = must(open_state_db(file));
    EXPECT_EQ(must(migrated.pragma_int("user_version")), kSchemaVersion);
    VANTRO_ASSERT_OK(migrated.execute_batch(kTaskSchema));
    EXPECT_EQ(schema_objects(migrated), fresh_schema) << file;
    EXPECT_EQ(miscounted_sessions(migrated), std::vector<std::string>{}) << file;
    EntryStore entries(migrated, clock);
    // An entry stored before the by-kind index was narrowed is still found by its kind.
    EXPECT_EQ(must(entries.list_by_kind(must(SessionId::from_str(t)), EntryKind::ToolLoad)).size(), 1u) << file;
    const auto turn = TurnId::generate();
    for (auto [session, turn_seq, kind] :
         {std::tuple{s, 2, EntryKind::User}, std::tuple{s, 1, EntryKind::Event}, std::tuple{t, 1, EntryKind::Event},
          std::tuple{t, 1, EntryKind::User}, std::tuple{t, 5, EntryKind::Event}}) {
      VANTRO_ASSERT_OK(entries.append({.session_id = must(SessionId::from_str(session)),
                                       .turn_seq = turn_seq,
                                       .turn_id = turn,
                                       .kind = kind,
                                       .data = "{}"},
                                      objects));
      EXPECT_EQ(miscounted_sessions(migrated), std::vector<std::string>{}) << file << " " << turn_seq;
    }
  }
}
