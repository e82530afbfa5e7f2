// Projections through the handle over a real state database: the conversation, a turn's view after its
// summaries, the compaction input, and the cache keyed by the session's last entry.

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <functional>
#include <random>
#include <string_view>
#include <thread>

#include <random>
#include <vantro/testing/expected.hpp>

#include "vantro/testing/state_fixture.hpp"
#include "vantro/context/compaction_input.hpp"
#include "vantro/context/projection.hpp"
#include "vantro/store/sqlite.hpp"
#include "vantro/transcript/summary.hpp"

namespace vantro::state {
namespace {

using test_support::DbTest;
using vantro::testing::must;

class DbContextTest : public DbTest {
 protected:
  DbContextTest() : session_id(session(workspace().workspace_id).session_id) {}

  void append(std::int64_t turn, transcript::EntryKind kind, std::string data,
              std::optional<common::RoundId> round = std::nullopt) {
    store::NewEntry e{.session_id = session_id,
                      .turn_seq = turn,
                      .turn_id = common::TurnId::generate(),
                      .round_id = round,
                      .kind = kind,
                      .data = std::move(data)};
    if (round && kind != transcript::EntryKind::ToolResult) e.source = R"({"provider_id":"p","model_id":"m"})";
    must(db.entry_append(e, objects));
  }
  void user(std::int64_t turn, std::string_view text) {
    append(turn, transcript::EntryKind::User, fmt::format(R"({{"type":"text","text":"{}"}})", text));
  }
  void say(std::int64_t turn, std::string_view text) {
    append(turn, transcript::EntryKind::AssistantText, fmt::format(R"({{"type":"text","text":"{}"}})", text),
           common::RoundId::generate());
  }
  void summary(std::int64_t turn, std::int64_t from, std::int64_t to) {
    append(turn, transcript::EntryKind::Compaction,
           fmt::format(R"({{"from_turn":{},"to_turn":{},"content":"s","reason":"threshold"}})", from, to));
  }

  ProjectionInputs inputs(std::string model = "m") const { return ProjectionInputs{{"p", std::move(model)}, objects}; }

  // The first text of every message.
  static std::vector<std::string> texts(const std::vector<transcript::ChatMessage>& messages) {
    std::vector<std::string> out;
    for (const auto& m : messages)
      for (const auto& p : m.parts)
        if (const auto* t = std::get_if<transcript::TextPart>(&p)) out.push_back(t->text);
    return out;
  }

  common::SessionId session_id;
};

TEST_F(DbContextTest, ConversationIsCachedUntilTheSessionChanges) {
  user(1, "hello");
  say(1, "hi");
  ProjectedMessages first = must(db.project_conversation(session_id, inputs()));
  EXPECT_EQ(texts(*first), (std::vector<std::string>{"hello", "hi"}));
  EXPECT_EQ(must(db.project_conversation(session_id, inputs())), first);
  EXPECT_NE(must(db.project_conversation(session_id, inputs("other"))), first);

  user(2, "more");
  ProjectedMessages second = must(db.project_conversation(session_id, inputs()));
  EXPECT_EQ(texts(*second), (std::vector<std::string>{"hello", "hi", "more"}));

  // A rewind lets the next entry take the same seq again; the cache must not mistake it for the old one.
  must(db.session_rewind(session_id, 1));
  user(2, "instead");
  EXPECT_EQ(texts(*must(db.project_conversation(session_id, inputs()))),
            (std::vector<std::string>{"hello", "hi", "instead"}));
}

// Only the entries after those read last are read again: entries another handle appends, an event
// last, and rewinds that reuse the seq read last (or drop it) must all show.
TEST_F(DbContextTest, ConversationReadsOnlyNewEntriesYetSeesEveryChange) {
  user(1, "a");
  EXPECT_EQ(texts(*must(db.project_conversation(session_id, inputs()))), (std::vector<std::string>{"a"}));
  user(2, "b");
  append(2, transcript::EntryKind::Event, R"({"type":"notice"})");
  user(3, "c");
  EXPECT_EQ(texts(*must(db.project_conversation(session_id, inputs()))), (std::vector<std::string>{"a", "b", "c"}));

  must(db.session_rewind(session_id, 1));
  user(2, "d");
  EXPECT_EQ(texts(*must(db.project_conversation(session_id, inputs()))), (std::vector<std::string>{"a", "d"}));

  must(db.session_rewind(session_id, 1));
  user(2, "e");
  user(2, "f");
  user(3, "g");
  EXPECT_EQ(texts(*must(db.project_conversation(session_id, inputs()))),
            (std::vector<std::string>{"a", "e", "f", "g"}));

  StateDb other = test_support::open_db(dir.path(), clock);
  store::NewEntry e{.session_id = session_id,
                    .turn_seq = 4,
                    .turn_id = common::TurnId::generate(),
                    .kind = transcript::EntryKind::User,
                    .data = R"({"type":"text","text":"h"})"};
  must(other.entry_append(e, objects));
  EXPECT_EQ(texts(*must(db.project_conversation(session_id, inputs()))),
            (std::vector<std::string>{"a", "e", "f", "g", "h"}));
  EXPECT_EQ(texts(*must(db.project_turn(session_id, inputs()))), (std::vector<std::string>{"a", "e", "f", "g", "h"}));
}

// Another process appends while a projection reads: the entries read and the last entry they are kept
// under must come from one snapshot, or the next projection reads the appended entry a second time.
TEST_F(DbContextTest, ConversationReadsOneSnapshotWhileAnotherHandleAppends) {
  user(1, "a");
  must(db.project_conversation(session_id, inputs()));
  user(2, "b");

  struct Hook {
    StateDb other;
    const common::SessionId& session;
    objects::FsObjectStore& objects;
    int reads = 0;
  } hook{test_support::open_db(dir.path(), clock), session_id, objects};
  // The other handle appends right before the projection's second read of the session's entries.
  auto on_statement = [](unsigned, void* context, void* stmt, void*) -> int {
    auto& h = *static_cast<Hook*>(context);
    if (std::string_view(sqlite3_sql(static_cast<sqlite3_stmt*>(stmt))).find("FROM session_entry") ==
            std::string_view::npos ||
        ++h.reads != 2)
      return 0;
    store::NewEntry e{.session_id = h.session,
                      .turn_seq = 3,
                      .turn_id = common::TurnId::generate(),
                      .kind = transcript::EntryKind::User,
                      .data = R"({"type":"text","text":"c"})"};
    EXPECT_TRUE(h.other.entry_append(e, h.objects));
    return 0;
  };
  sqlite3* raw = db.with([](auto& conn, auto&) { return conn.handle(); });
  sqlite3_trace_v2(raw, SQLITE_TRACE_STMT, on_statement, &hook);
  auto during = db.project_conversation(session_id, inputs());
  sqlite3_trace_v2(raw, 0, nullptr, nullptr);
  ASSERT_GE(hook.reads, 2);
  ASSERT_TRUE(during) << during.error().message();

  const std::vector<std::string> all{"a", "b", "c"};
  EXPECT_EQ(texts(*must(db.project_conversation(session_id, inputs()))), all);
  EXPECT_EQ(texts(*must(db.project_turn(session_id, inputs()))), all);
  StateDb fresh = test_support::open_db(dir.path(), clock);
  EXPECT_EQ(texts(*must(fresh.project_conversation(session_id, inputs()))), all);
}

// A rewind drops the turns after the one kept wherever their entries stand: an entry of a kept turn
// written after a later turn (an interaction closed at startup) stays the last, yet what it follows is gone.
TEST_F(DbContextTest, RewindBehindTheLastEntryIsSeen) {
  user(1, "a");
  user(2, "b");
  user(1, "late");
  EXPECT_EQ(texts(*must(db.project_conversation(session_id, inputs()))), (std::vector<std::string>{"a", "b", "late"}));
  must(db.session_rewind(session_id, 1));
  EXPECT_EQ(texts(*must(db.project_conversation(session_id, inputs()))), (std::vector<std::string>{"a", "late"}));

  // The same with a new turn after the rewind: the last entry read is still in place, its past is not.
  user(2, "c");
  user(1, "later");
  EXPECT_EQ(texts(*must(db.project_conversation(session_id, inputs()))),
            (std::vector<std::string>{"a", "late", "c", "later"}));
  must(db.session_rewind(session_id, 1));
  user(2, "d");
  const std::vector<std::string> expected{"a", "late", "later", "d"};
  EXPECT_EQ(texts(*must(db.project_conversation(session_id, inputs()))), expected);
  EXPECT_EQ(texts(*must(db.project_turn(session_id, inputs()))), expected);
}

// Several threads project one session through one handle while another handle appends: every
// projection is a prefix of what was written, no entry missing or read twice.
TEST_F(DbContextTest, ConcurrentProjectionsSeePrefixesOfTheWrites) {
  constexpr int kEntries = 120;
  std::atomic<bool> writing = true;
  std::thread writer([&] {
    StateDb other = test_support::open_db(dir.path(), clock);
    for (int i = 0; i < kEntries; ++i) {
      store::NewEntry e{.session_id = session_id,
                        .turn_seq = i + 1,
                        .turn_id = common::TurnId::generate(),
                        .kind = transcript::EntryKind::User,
                        .data = fmt::format(R"({{"type":"text","text":"{}"}})", i)};
      EXPECT_TRUE(other.entry_append(e, objects));
    }
    writing = false;
  });
  auto is_prefix = [](const std::vector<std::string>& got) {
    for (std::size_t i = 0; i < got.size(); ++i)
      if (got[i] != std::to_string(i)) return false;
    return true;
  };
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r)
    readers.emplace_back([&, r] {
      do {
        auto got = r % 2 ? db.project_turn(session_id, inputs()) : db.project_conversation(session_id, inputs());
        ASSERT_TRUE(got) << got.error().message();
        ASSERT_TRUE(is_prefix(texts(**got))) << fmt::format("{}", fmt::join(texts(**got), ","));
      } while (writing);
    });
  writer.join();
  for (auto& t : readers) t.join();
  auto last = texts(*must(db.project_conversation(session_id, inputs())));
  EXPECT_EQ(last.size(), static_cast<std::size_t>(kEntries));
  EXPECT_TRUE(is_prefix(last));
}

// Appends from two handles, summaries, rewinds (also behind the last entry), sessions removed and made again
// under the same id, more sessions than the caches hold: every projection equals one by a handle without caches.
TEST_F(DbContextTest, ProjectionsEqualAFreshReadUnderMixedChanges) {
  StateDb other = test_support::open_db(dir.path(), clock);
  const auto ws = workspace().workspace_id;
  std::vector<common::SessionId> sessions;
  for (int i = 0; i < 20; ++i) sessions.push_back(session(ws).session_id);
  std::vector<std::int64_t> top(sessions.size(), 0);  // the highest turn of each session
  std::mt19937 random(4);
  std::size_t s = 0;
  for (int step = 0; step < 150; ++step) {
    if (random() % 2) s = random() % sessions.size();  // else the same session again
    const StateDb& writer = step % 3 ? db : other;
    auto add = [&](std::int64_t turn, transcript::EntryKind kind, std::string data) {
      store::NewEntry e{.session_id = sessions[s],
                        .turn_seq = turn,
                        .turn_id = common::TurnId::generate(),
                        .kind = kind,
                        .data = std::move(data)};
      if (kind == transcript::EntryKind::AssistantText) {
        e.round_id = common::RoundId::generate();
        e.source = R"({"provider_id":"p","model_id":"m"})";
      }
      must(writer.entry_append(e, objects));
    };
    const std::string text = fmt::format(R"({{"type":"text","text":"{}"}})", step);
    switch (random() % 10) {
      case 0:
      case 1: {
        const std::int64_t keep = std::max<std::int64_t>(top[s] - 1 - random() % 2, 0);
        must(writer.session_rewind(sessions[s], keep));
        top[s] = std::min(top[s], keep);
        break;
      }
      case 2:
        must(writer.with([&](auto& conn, auto& clk) { return store::SessionStore(conn, clk).remove(sessions[s]); }));
        sql(
            fmt::format("INSERT INTO session (session_id, workspace_id, root_session_id, created_at, updated_at)"
                        " VALUES ('{0}', '{1}', '{0}', '2025-03-04 05:00:00', '2025-03-04 05:00:00')",
                        sessions[s].to_string(), ws.to_string()));
        top[s] = 0;
        break;
      case 3:
        add(std::max<std::int64_t>(top[s], 1), transcript::EntryKind::Event, R"({"type":"notice"})");
        top[s] = std::max<std::int64_t>(top[s], 1);
        break;
      case 4:
      case 5:  // late, in an earlier turn
        add(std::max<std::int64_t>(top[s] - 1, 1), transcript::EntryKind::User, text);
        top[s] = std::max<std::int64_t>(top[s], 1);
        break;
      case 6:
        if (top[s] < 2) break;
        add(top[s], transcript::EntryKind::Compaction,
            fmt::format(R"({{"from_turn":1,"to_turn":{},"content":"s{}","reason":"threshold"}})", top[s] - 1, step));
        break;
      default:
        top[s] += random() % 2 || top[s] == 0;
        add(top[s], random() % 2 ? transcript::EntryKind::User : transcript::EntryKind::AssistantText, text);
    }
    // A fresh handle's first view is read straight from the statement, its second from kept rows: each view
    // gets both by turns.
    StateDb fresh = test_support::open_db(dir.path(), clock);
    for (const common::SessionId& probe : {sessions[s], sessions[random() % sessions.size()]}) {
      if (step % 2) {
        ASSERT_EQ(*must(db.project_turn(probe, inputs())), *must(fresh.project_turn(probe, inputs())))
            << "step " << step;
      }
      ASSERT_EQ(*must(db.project_conversation(probe, inputs())), *must(fresh.project_conversation(probe, inputs())))
          << "step " << step;
      ASSERT_EQ(*must(db.project_turn(probe, inputs())), *must(fresh.project_turn(probe, inputs()))) << "step " << step;
    }
  }
}

TEST_F(DbContextTest, TurnViewReadsSummarisedTurnsOnlyThroughTheirSummary) {
  user(1, "one");
  user(2, "two");
  summary(3, 1, 2);
  user(3, "three");
  const std::vector<std::string> expected{"<conversation_summary turns=\"1-2\">\ns\n</conversation_summary>", "three"};
  EXPECT_EQ(texts(*must(db.project_turn(session_id, inputs()))), expected);
  EXPECT_EQ(texts(*must(db.project_conversation(session_id, inputs()))), expected);
}

// The projections kept and extended by the handle equal projections from scratch of what is stored,
// through appends, rounds with results, summaries, rewinds and another handle's appends.
class RandomHistoryTest : public DbContextTest {
 protected:
  std::vector<transcript::ChatMessage> from_scratch(bool turn_view) {
    const auto io = context::store_sources(objects);
    auto all = must(db.with(
        [&](auto& conn, auto& db_clock) { return store::EntryStore(conn, db_clock).list_conversation(session_id); }));
    if (turn_view) {
      std::vector<transcript::Summary> found;
      for (const auto& e : all)
        if (e.kind == transcript::EntryKind::Compaction)
          found.push_back(must(transcript::Summary::deserialize(must(io.load_entry_data(e)))));
      const std::int64_t covered = context::summarised_prefix(transcript::keep_outermost_summaries(found));
      if (covered >= 1) {
        all = must(db.with([&](auto& conn, auto& db_clock) {
          return store::EntryStore(conn, db_clock).list_conversation_after(session_id, covered);
        }));
      }
    }
    return must(context::project_context(all, {"p", "m"}, io));
  }

  void round(std::int64_t turn, int calls, bool answered) {
    const auto id = common::RoundId::generate();
    append(turn, transcript::EntryKind::AssistantText, R"({"type":"text","text":"r"})", id);
    for (int c = 0; c < calls; ++c) {
      const std::string call = fmt::format("c{}", next_++);
      append(turn, transcript::EntryKind::ToolCall,
             R"({"type":"tool_call","calls":[{"id":")" + call + R"(","name":"read","args":"{}"}]})", id);
      if (answered)
        append(turn, transcript::EntryKind::ToolResult,
               R"({"type":"tool_result","call_id":")" + call + R"(","name":"read","content":"x"})", id);
    }
  }

  int next_ = 0;
};

TEST_F(RandomHistoryTest, KeptProjectionsEqualProjectionsFromScratch) {
  std::mt19937 rng(7);
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  StateDb other = test_support::open_db(dir.path(), clock);
  std::int64_t turn = 1;
  ProjectedMessages held;
  std::vector<transcript::ChatMessage> held_copy;
  for (int i = 0; i < 400; ++i) {
    switch (pick(12)) {
      case 0: ++turn; [[fallthrough]];
      case 1: user(turn, fmt::format("u{}", i)); break;
      case 2: say(turn, fmt::format("a{}", i)); break;
      case 3:
      case 4: round(turn, 1 + pick(2), pick(5) != 0); break;
      case 5: append(turn, transcript::EntryKind::Event, R"({"type":"notice"})"); break;
      case 6:
        if (pick(3) == 0) {
          const std::int64_t from = 1 + pick(static_cast<int>(turn));
          summary(turn, from, from + pick(2));
        }
        break;
      case 7:
        if (turn > 1 && pick(3) == 0) {
          turn = 1 + pick(static_cast<int>(turn) - 1);
          must(db.session_rewind(session_id, turn - 1));
        }
        break;
      case 8: {
        store::NewEntry e{.session_id = session_id,
                          .turn_seq = turn,
                          .turn_id = common::TurnId::generate(),
                          .kind = transcript::EntryKind::Steering,
                          .data = R"({"type":"text","text":"from elsewhere"})"};
        must(other.entry_append(e, objects));
        break;
      }
      default: break;
    }
    SCOPED_TRACE(::testing::Message() << "step " << i);
    const ProjectedMessages projected = must(db.project_turn(session_id, inputs()));
    ASSERT_EQ(*projected, from_scratch(true));
    if (pick(3) == 0) {
      ASSERT_EQ(*must(db.project_conversation(session_id, inputs())), from_scratch(false));
    }
    if (pick(5) == 0) {
      ASSERT_EQ(*must(other.project_turn(session_id, inputs())), from_scratch(true));
    }
    // A reader still holding earlier messages keeps them as they were.
    if (held) {
      EXPECT_EQ(*held, held_copy);
    }
    held = pick(4) == 0 ? projected : nullptr;
    held_copy = held ? *held : std::vector<transcript::ChatMessage>{};
  }
}

// The conversation rows reach the projection without their JSON checked on the way: a spoilt column the
// projection reads fails it, naming the entry, instead of being projected.
TEST_F(DbContextTest, SpoiltJsonColumnsFailTheProjection) {
  struct Case {
    const char* spoil;  // an UPDATE of the session's rows of one kind
    const char* kind;
    const char* message;
  };
  const Case cases[] = {
      {"data = '{\"type\":'", "user", " has unreadable data: "},
      {"data = '{\"type\":\"text\",\"text\":\"a\"} x'", "assistant_text", " has unreadable data: "},
      {"native = 'not json'", "assistant_text", " has unreadable native data: "},
      {"source = '{\"provider_id\"'", "assistant_text", " has an unreadable source stamp: "},
      {"data = '['", "event", " has unreadable data: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spoil);
    session_id = session(workspace().workspace_id).session_id;
    user(1, "ask");
    const common::RoundId round = common::RoundId::generate();
    append(1, transcript::EntryKind::AssistantText, R"({"type":"text","text":"answer"})", round);
    append(1, transcript::EntryKind::Event, R"({"type":"tool_exec_start","call_id":"c","name":"read"})", round);
    sql(fmt::format("UPDATE session_entry SET {} WHERE session_id = '{}' AND kind = '{}'", c.spoil,
                    session_id.to_string(), c.kind));
    auto projected = db.project_turn(session_id, inputs());
    ASSERT_FALSE(projected);
    EXPECT_EQ(projected.error().kind, transcript::CoreError::Kind::ContextCorrupt) << projected.error().message();
    EXPECT_NE(projected.error().message().find(c.message), std::string::npos) << projected.error().message();
  }
}

// A session long enough that a cold projection decodes its rows on a second thread: rounds of reasoning,
// text, a call and its result, some results with a text file or an image, some too long to stay in their row
// (moved to an object), and a summary of the first turns. Written in
// one transaction; the entry ids in stored order.
class LongSessionTest : public DbContextTest {
 protected:
  static constexpr int kTurns = 130;  // nine entries a turn, and a summary

  std::vector<common::EntryId> write_long_session() {
    const objects::ObjectId file = must(objects.put("file text\n"));
    const std::string png(
        "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01\x08\x06\x00"
        "\x00\x00\x1f\x15\xc4\x89\x00\x00\x00\x0d\x49\x44\x41\x54\x78\xda\x63\x64\x60\xf8\x5f\x0f\x00\x02\x87\x01\x80"
        "\xeb\x47\xba\x92\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
        70);
    const objects::ObjectId image = must(objects.put(png));
    std::vector<common::EntryId> ids;
    db.with([&](auto& conn, auto& clk) {
      auto tx = must(store::sqlite::Transaction::begin(conn));
      store::EntryStore entries(conn, clk);
      for (std::int64_t turn = 1; turn <= kTurns; ++turn) {
        const auto turn_id = common::TurnId::generate();
        auto add = [&](transcript::EntryKind kind, std::string data, std::optional<common::RoundId> round = {}) {
          store::NewEntry e{.session_id = session_id,
                            .turn_seq = turn,
                            .turn_id = turn_id,
                            .round_id = round,
                            .kind = kind,
                            .data = std::move(data)};
          if (round && kind != transcript::EntryKind::ToolResult) e.source = R"({"provider_id":"p","model_id":"m"})";
          ids.push_back(must(entries.append(e, objects)).entry_id);
        };
        add(transcript::EntryKind::User, fmt::format(R"({{"type":"text","text":"ask {}"}})", turn));
        for (int r = 0; r < 2; ++r) {
          const auto round = common::RoundId::generate();
          const std::string call = fmt::format("c{}-{}", turn, r);
          add(transcript::EntryKind::Thinking, R"({"type":"reasoning","text":"think"})", round);
          add(transcript::EntryKind::AssistantText, fmt::format(R"({{"type":"text","text":"say {}"}})", turn), round);
          add(transcript::EntryKind::ToolCall,
              fmt::format(R"({{"type":"tool_call","calls":[{{"id":"{}","name":"read","args":"{{}}"}}]}})", call),
              round);
          std::string files =
              turn % 7 ? ""
                       : fmt::format(R"(,"files":[{{"name":"f.txt","mime_type":"text/plain","object_id":"{}",)"
                                     R"("bytes":10}}])",
                                     file.to_string());
          if (turn % 11 == 0)
            files = fmt::format(R"(,"files":[{{"name":"s.png","mime_type":"image/png","object_id":"{}","bytes":{}}}])",
                                image.to_string(), png.size());
          const std::string big = turn % 13 == 0 ? std::string(store::kMaxInlineDataBytes, 'x') : "";
          add(transcript::EntryKind::ToolResult,
              fmt::format(R"({{"type":"tool_result","call_id":"{}","name":"read","content":"out {}{}"{}}})", call, turn,
                          big, files),
              round);
        }
        if (turn == 4) {
          add(transcript::EntryKind::Compaction, R"({"from_turn":1,"to_turn":3,"content":"s","reason":"threshold"})");
        }
      }
      must(tx.commit());
    });
    return ids;
  }
};

// A fresh handle's first view is decoded beside the walk, its second from the rows kept: every view is
// projected both ways, and each way must give what the other does.
TEST_F(LongSessionTest, LongColdProjectionsEqualProjectionsOfTheirRows) {
  write_long_session();
  StateDb conversation_first = test_support::open_db(dir.path(), clock);
  StateDb turn_first = test_support::open_db(dir.path(), clock);
  const auto streamed_conversation = *must(conversation_first.project_conversation(session_id, inputs()));
  const auto streamed_turn = *must(turn_first.project_turn(session_id, inputs()));
  EXPECT_EQ(streamed_conversation, *must(turn_first.project_conversation(session_id, inputs())));
  EXPECT_EQ(streamed_turn, *must(conversation_first.project_turn(session_id, inputs())));
}

// Rows spoilt early and late in the walk: the first bad row in stored order fails the projection, whether
// the decoding fails on it or reading it does, however far the walk has read ahead.
TEST_F(LongSessionTest, LongColdProjectionsFailOnTheFirstBadRow) {
  struct Spoil {
    std::size_t row;
    const char* set;
  };
  struct Case {
    std::vector<Spoil> spoils;
    transcript::CoreError::Kind kind;
    const char* message;
  };
  const char* data = "data = '{\"type\":'";
  const char* kind = "kind = 'User'";
  const Case cases[] = {
      {{{40, data}}, transcript::CoreError::Kind::ContextCorrupt, " has unreadable data: "},
      {{{1100, data}}, transcript::CoreError::Kind::ContextCorrupt, " has unreadable data: "},
      {{{1000, data}, {1150, kind}}, transcript::CoreError::Kind::ContextCorrupt, " has unreadable data: "},
      {{{1000, kind}, {1150, data}}, transcript::CoreError::Kind::Storage, "malformed EntryKind: \"User\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spoils.front().row);
    session_id = session(workspace().workspace_id).session_id;
    const auto ids = write_long_session();
    ASSERT_GT(ids.size(), 1150u);
    for (const Spoil& s : c.spoils)
      sql(fmt::format("UPDATE session_entry SET {} WHERE entry_id = '{}'", s.set, ids[s.row].to_string()));
    const std::string first = ids[c.spoils.front().row].to_string();
    for (const bool turn : {false, true}) {
      StateDb cold = test_support::open_db(dir.path(), clock);
      auto projected = turn ? cold.project_turn(session_id, inputs()) : cold.project_conversation(session_id, inputs());
      ASSERT_FALSE(projected);
      EXPECT_EQ(projected.error().kind, c.kind) << projected.error().message();
      EXPECT_NE(projected.error().message().find(c.message), std::string::npos) << projected.error().message();
      if (c.kind == transcript::CoreError::Kind::ContextCorrupt) {
        EXPECT_NE(projected.error().message().find(first), std::string::npos) << projected.error().message();
      }
    }
  }
}

// Data moved to an object leaves a stub in the row: "null", or the name of a tool result. A fresh handle's
// first view, read straight from the statement, loads both from their objects as its rows do.
TEST_F(DbContextTest, ColdProjectionsLoadMovedData) {
  const std::string big(store::kMaxInlineDataBytes, 'b');
  user(1, big);
  const common::RoundId round = common::RoundId::generate();
  append(1, transcript::EntryKind::ToolCall, R"({"type":"tool_call","calls":[{"id":"c","name":"read","args":"{}"}]})",
         round);
  append(1, transcript::EntryKind::ToolResult,
         fmt::format(R"({{"type":"tool_result","call_id":"c","name":"read","content":"{}"}})", big), round);
  StateDb conversation_first = test_support::open_db(dir.path(), clock);
  StateDb turn_first = test_support::open_db(dir.path(), clock);
  const auto streamed = *must(conversation_first.project_conversation(session_id, inputs()));
  EXPECT_EQ(streamed, *must(turn_first.project_turn(session_id, inputs())));
  EXPECT_EQ(streamed, *must(turn_first.project_conversation(session_id, inputs())));
  EXPECT_EQ(texts(streamed), std::vector<std::string>{big});
  std::vector<std::string> results;
  for (const auto& m : streamed)
    for (const auto& p : m.parts)
      if (const auto* r = std::get_if<transcript::ToolResultPart>(&p)) results.push_back(r->content);
  EXPECT_EQ(results, std::vector<std::string>{big});
}

TEST_F(DbContextTest, CompactionInputKeepsTheTail) {
  for (int turn = 1; turn <= 4; ++turn) user(turn, fmt::format("t{}", turn));
  EXPECT_FALSE(must(db.project_for_compaction(session_id, 4, inputs())).has_value());

  user(5, "t5");
  user(6, "t6");
  auto input = must(db.project_for_compaction(session_id, 4, inputs()));
  ASSERT_TRUE(input);
  EXPECT_EQ(input->from_turn, 1);
  EXPECT_EQ(input->to_turn, 2);
  EXPECT_EQ(texts(input->messages), (std::vector<std::string>{"t1", "t2"}));

  summary(6, 1, 2);
  for (int turn = 7; turn <= 8; ++turn) user(turn, fmt::format("t{}", turn));
  input = must(db.project_for_compaction(session_id, 4, inputs()));
  ASSERT_TRUE(input);
  EXPECT_EQ(input->from_turn, 3);
  EXPECT_EQ(input->to_turn, 4);
  EXPECT_EQ(texts(input->messages), (std::vector<std::string>{"t3", "t4"}));
}

// The object store of a projection that lets another handle write when the projection first opens an object.
class StoreWritingMidway : public objects::ObjectStore {
 public:
  StoreWritingMidway(const objects::ObjectStore& inner, std::function<void()> midway)
      : inner_(inner), midway_(std::move(midway)) {}
  objects::ObjectAlgo algo() const override { return inner_.algo(); }
  std::expected<objects::ObjectId, objects::ObjectError> put(std::string_view bytes) const override {
    return inner_.put(bytes);
  }
  std::expected<objects::ObjectId, objects::ObjectError> put_stream(const std::filesystem::path& path) const override {
    return inner_.put_stream(path);
  }
  std::expected<std::unique_ptr<objects::ObjectReader>, objects::ObjectError> open(
      const objects::ObjectId& id) const override {
    if (midway_) std::exchange(midway_, nullptr)();
    return inner_.open(id);
  }
  std::expected<bool, objects::ObjectError> exists(const objects::ObjectId& id) const override {
    return inner_.exists(id);
  }
  std::expected<std::uint64_t, objects::ObjectError> size(const objects::ObjectId& id) const override {
    return inner_.size(id);
  }
  std::expected<void, objects::ObjectError> list(const objects::ObjectVisitor& visit) const override {
    return inner_.list(visit);
  }
  std::expected<bool, objects::ObjectError> remove(const objects::ObjectId& id) const override {
    return inner_.remove(id);
  }

 private:
  const objects::ObjectStore& inner_;
  mutable std::function<void()> midway_;
};

// Another handle appends a turn, writes a compaction, or deletes the session between this handle's first
// projection reading the summaries and stepping the rows: that projection shows the session as it was when it began,
// and the next one shows the change once, as a fresh handle does.
TEST_F(DbContextTest, WritesOfAnotherHandleDuringAColdProjection) {
  const std::vector<std::string> writes = {R"(turn)", R"(compaction)", R"(delete)"};
  for (const std::string& write : writes) {
    SCOPED_TRACE(write);
    session_id = session(workspace().workspace_id).session_id;
    user(1, "ask");
    const common::RoundId round = common::RoundId::generate();
    append(1, transcript::EntryKind::ToolCall, R"({"type":"tool_call","calls":[{"id":"c","name":"read","args":"{}"}]})",
           round);
    const objects::ObjectId out = must(objects.put("file text\n"));
    append(1, transcript::EntryKind::ToolResult,
           fmt::format(R"({{"type":"tool_result","call_id":"c","name":"read","content":"x","files":[{{"name":"f.txt",)"
                       R"("mime_type":"text/plain","object_id":"{}","bytes":10}}]}})",
                       out.to_string()),
           round);
    // A summary long enough to be kept in an object: the projection opens it before it steps the rows.
    append(1, transcript::EntryKind::Compaction,
           fmt::format(R"({{"from_turn":1,"to_turn":1,"content":"{}","reason":"threshold"}})",
                       std::string(store::kMaxInlineDataBytes, 's')));
    // A summary long enough to be kept in an object: the projection opens it before it steps the rows.
    append(1, transcript::EntryKind::Compaction,
           fmt::format(R"({{"from_turn":1,"to_turn":1,"content":"{}","reason":"threshold"}})",
                       std::string(store::kMaxInlineDataBytes, 's')));
    StateDb other = test_support::open_db(dir.path(), clock);
    const auto before = texts(*must(other.project_conversation(session_id, inputs())));
    StoreWritingMidway midway(objects, [&] {
      StateDb& d = other;
      std::swap(d, db);  // the helpers below write through the other handle
      if (write == "turn") user(2, "late");
      if (write == "compaction") summary(2, 1, 1);
      if (write == "delete")
        must(db.with([&](auto& conn, auto&) {
          return conn.execute_batch("DELETE FROM session WHERE session_id = '" + session_id.to_string() + "'");
        }));
      std::swap(d, db);
    });
    StateDb cold = test_support::open_db(dir.path(), clock);
    const ProjectionInputs through{{"p", "m"}, midway};
    EXPECT_EQ(texts(*must(cold.project_conversation(session_id, through))), before);
    StateDb fresh = test_support::open_db(dir.path(), clock);
    EXPECT_NE(texts(*must(fresh.project_conversation(session_id, inputs()))), before);
    for (int again = 0; again < 2; ++again) {
      EXPECT_EQ(*must(cold.project_conversation(session_id, inputs())),
                *must(fresh.project_conversation(session_id, inputs())));
      EXPECT_EQ(*must(cold.project_turn(session_id, inputs())), *must(fresh.project_turn(session_id, inputs())));
    }
  }
}

}  // namespace
}  // namespace vantro::state
