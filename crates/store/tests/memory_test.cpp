#include "vantro/store/memory.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "fixture.hpp"
#include "vantro/testing/processes.hpp"
#include "vantro/testing/expected.hpp"

using namespace vantro::store;
using vantro::common::MemoryId;
using vantro::common::SessionId;
using vantro::common::TurnId;
using vantro::common::WorkspaceId;
using vantro::testing::must;

namespace {

class MemoryTest : public test_support::StoreTest {
 protected:
  MemoryStore memory{*conn, clock};
  WorkspaceId ws = WorkspaceId::generate();

  MemoryRecord add(std::string fact, std::string quote = "the user said so",
                   MemoryCategory category = MemoryCategory::preference, std::optional<WorkspaceId> workspace = {}) {
    clock.advance(std::chrono::milliseconds(1));
    NewMemory m{.scope = workspace ? MemoryScope::workspace : MemoryScope::global,
                .workspace_id = workspace,
                .category = category,
                .fact = std::move(fact),
                .source_quote = std::move(quote)};
    return vantro::testing::must(memory.add(m));
  }
  std::optional<MemoryRecord> undo(std::optional<WorkspaceId> workspace = {}, MemorySource source = {}) {
    clock.advance(std::chrono::milliseconds(1));
    return vantro::testing::must(
        memory.undo(workspace ? MemoryScope::workspace : MemoryScope::global, workspace, source));
  }
  std::int64_t count(const std::string& query) {
    auto stmt = vantro::testing::must(conn->prepare(query));
    EXPECT_TRUE(vantro::testing::must(stmt.step())) << query;
    return vantro::testing::must(stmt.int64(0));
  }
  std::int64_t events() { return count("SELECT COUNT(*) FROM memory_events"); }
  // The action and reverted event of the newest event.
  std::pair<std::string, std::optional<std::string>> last_event() {
    auto stmt = must(conn->prepare("SELECT action, reverts_event_id FROM memory_events ORDER BY id DESC LIMIT 1"));
    EXPECT_TRUE(must(stmt.step()));
    auto reverts = must(stmt.optional_text(1));
    return {std::string(must(stmt.text(0))), reverts ? std::optional<std::string>(*reverts) : std::nullopt};
  }
  std::string event_id(int nth) {
    auto stmt =
        must(conn->prepare("SELECT event_id FROM memory_events ORDER BY id LIMIT 1 OFFSET " + std::to_string(nth)));
    EXPECT_TRUE(must(stmt.step()));
    return std::string(must(stmt.text(0)));
  }
};

}  // namespace

TEST(FactKey, FoldsCasePunctuationAndSpacing) {
  struct Case {
    const char* fact;
    const char* key;
  };
  const Case cases[] = {
      {"User prefers  Tabs!", "userpreferstabs"},
      {"用户喜欢 Tab 键。", "用户喜欢tab键"},
      {"ÄRGER über Ölpreise", "ärgerüberölpreise"},
      {"İstanbul", "i\u0307stanbul"},  // full mapping: one character becomes two
      {"ΟΔΟΣ", "οδοσ"},                // each character alone: no final-sigma form
      {"Ⅻ apples ², ª", "ⅻapples²ª"},  // letter and other numbers, and U+00AA, count
      {"\u00A0 !!! \u3000", "!!!"},    // nothing alphanumeric: trimmed text
      {"  ?!\u00BF ", "?!\u00BF"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(fact_key(c.fact), c.key) << c.fact;
}

TEST_F(MemoryTest, AddMergesFactsWithTheSameKey) {
  struct Case {
    const char* first;
    const char* second;
    bool merges;
  };
  const Case cases[] = {
      {"User prefers tabs.", "  user PREFERS   tabs!", true},
      {"用户喜欢 Tab 键。", "用户喜欢tab键", true},
      {"!!!", " !!! ", true},
      {"!!!", "???", false},
      {"User prefers tabs", "User prefers spaces", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    auto workspace = WorkspaceId::generate();
    auto first = add(c.first, "first quote", MemoryCategory::preference, workspace);
    const auto before = events();
    clock.advance(std::chrono::seconds(1));
    auto session = SessionId::generate();
    auto turn = TurnId::generate();
    auto second = memory.add({.scope = MemoryScope::workspace,
                              .workspace_id = workspace,
                              .category = MemoryCategory::preference,
                              .fact = c.second,
                              .source_quote = " second quote ",
                              .source_session_id = session,
                              .source_turn_id = turn});
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_EQ(second->memory_id == first.memory_id, c.merges);
    EXPECT_EQ(events(), before + 1);
    if (c.merges) {
      EXPECT_EQ(second->fact, first.fact);
      EXPECT_EQ(second->source_quote, " second quote ");  // kept as given on a merge
      EXPECT_EQ(second->source_session_id, session);
      EXPECT_EQ(second->created_at, first.created_at);
      EXPECT_GT(second->updated_at, first.updated_at);
      EXPECT_EQ(last_event().first, "update");
    } else {
      EXPECT_EQ(second->source_quote, "second quote");
      EXPECT_EQ(last_event().first, "add");
    }
  }
}

TEST_F(MemoryTest, OnlyActiveFactsOfTheSameCategoryMerge) {
  auto first = add("Use metric units");
  auto other_category = add("use metric units", "quoted", MemoryCategory::correction);
  EXPECT_NE(other_category.memory_id, first.memory_id);

  ASSERT_TRUE(memory.remove(first.memory_id, {}));
  auto again = add("Use metric units.");
  EXPECT_NE(again.memory_id, first.memory_id);
  EXPECT_EQ(must(memory.get(first.memory_id)).status, MemoryStatus::removed);
  EXPECT_EQ(again.status, MemoryStatus::active);
}

TEST_F(MemoryTest, ArgumentsAreCheckedInOrderBeforeAnyWrite) {
  auto session = SessionId::generate();
  struct Case {
    NewMemory memory;
    const char* message;
  };
  const Case cases[] = {
      {{.fact = "", .source_quote = "x", .source_session_id = session},
       "memory source_session_id and source_turn_id must be supplied together"},
      {{.scope = MemoryScope::global, .workspace_id = ws, .fact = "f", .source_quote = "ok"},
       "global memory must not have workspace_id"},
      {{.scope = MemoryScope::workspace, .fact = "f", .source_quote = "ok"}, "workspace memory requires workspace_id"},
      {{.fact = " \u3000 ", .source_quote = "ok"},
       "memory fact must not be empty and source_quote must contain at least 2 characters"},
      {{.fact = "f", .source_quote = "  a  "},
       "memory fact must not be empty and source_quote must contain at least 2 characters"},
  };
  for (const auto& c : cases) {
    auto r = memory.add(c.memory);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is<StoreError::Corrupt>());
    EXPECT_EQ(r.error().message(), std::string("corrupt row: ") + c.message);
  }
  EXPECT_EQ(memory.list(MemoryScope::global, ws, false).error().message(),
            "corrupt row: global memory must not have workspace_id");
  EXPECT_EQ(memory.undo(MemoryScope::global, ws, {}).error().message(),
            "corrupt row: global memory must not have workspace_id");
  EXPECT_EQ(count("SELECT COUNT(*) FROM memory"), 0);
  EXPECT_EQ(events(), 0);

  // Two characters with spaces around them are enough; the new fact keeps them trimmed.
  EXPECT_EQ(add("f", "  ab  ").source_quote, "ab");

  // In an update the text test comes before the pairing test.
  auto fact = add("something");
  auto bad = memory.update(fact.memory_id, {.fact = "", .source_quote = "ok", .source_session_id = session});
  EXPECT_EQ(bad.error().message(),
            "corrupt row: memory fact must not be empty and source_quote must contain at least 2 characters");
  auto unpaired = memory.update(fact.memory_id, {.fact = "x", .source_quote = "ok", .source_session_id = session});
  EXPECT_EQ(unpaired.error().message(),
            "corrupt row: memory source_session_id and source_turn_id must be supplied together");
  auto missing = memory.update(MemoryId::generate(), {.fact = "x", .source_quote = "ok"});
  EXPECT_TRUE(missing.error().is<StoreError::NotFound>());
  EXPECT_TRUE(memory.remove(MemoryId::generate(), {}).error().is<StoreError::NotFound>());
}

TEST_F(MemoryTest, RemovedFactsStayRemoved) {
  auto fact = add("Prefers dark mode");
  auto removed = memory.remove(fact.memory_id, {});
  ASSERT_TRUE(removed);
  const auto written = events();
  clock.advance(std::chrono::seconds(1));

  auto again = memory.remove(fact.memory_id, {});
  VANTRO_ASSERT_OK(again);
  EXPECT_EQ(*again, *removed);
  auto update = memory.update(fact.memory_id, {.fact = "Prefers light mode", .source_quote = "ok"});
  EXPECT_EQ(update.error().message(), "corrupt row: cannot update removed memory " + fact.memory_id.to_string());
  EXPECT_EQ(events(), written);
  EXPECT_EQ(must(memory.get(fact.memory_id)), *removed);
}

TEST_F(MemoryTest, UndoWalksBackThroughTheScope) {
  EXPECT_EQ(undo(), std::nullopt);
  EXPECT_EQ(events(), 0);

  auto a = add("Fact A");
  auto a2 =
      memory.update(a.memory_id, {.category = MemoryCategory::goal, .fact = "Fact A, edited", .source_quote = "q2"});
  ASSERT_TRUE(a2);
  auto b = add("Fact B");
  add("Workspace fact", "quote", MemoryCategory::preference, ws);  // another scope: never touched
  clock.advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(memory.remove(b.memory_id, {}));

  // remove B -> active again with its old wording and created_at, updated_at at the undo
  auto r1 = undo();
  ASSERT_TRUE(r1);
  EXPECT_EQ(r1->memory_id, b.memory_id);
  EXPECT_EQ(r1->status, MemoryStatus::active);
  EXPECT_EQ(r1->fact, b.fact);
  EXPECT_EQ(r1->created_at, b.created_at);
  EXPECT_EQ(r1->updated_at, Timestamp(clock.now()));
  EXPECT_EQ(must(memory.get(b.memory_id)), *r1);
  EXPECT_EQ(last_event(), (std::pair<std::string, std::optional<std::string>>{"undo", event_id(4)}));

  // add B -> removed
  auto r2 = undo();
  EXPECT_EQ(r2->memory_id, b.memory_id);
  EXPECT_EQ(r2->status, MemoryStatus::removed);
  EXPECT_EQ(last_event().second, event_id(2));

  // update A -> the first wording and category
  auto r3 = undo();
  EXPECT_EQ(r3->memory_id, a.memory_id);
  EXPECT_EQ(r3->fact, "Fact A");
  EXPECT_EQ(r3->category, MemoryCategory::preference);
  EXPECT_EQ(r3->status, MemoryStatus::active);

  // add A -> removed; then nothing is left, and undos are never undone
  EXPECT_EQ(undo()->status, MemoryStatus::removed);
  const auto written = events();
  EXPECT_EQ(undo(), std::nullopt);
  EXPECT_EQ(events(), written);
  EXPECT_EQ(must(memory.list(MemoryScope::workspace, ws, false)).size(), 1u);
}

TEST_F(MemoryTest, RemoveAndUndoRecordASessionWithoutTurn) {
  auto session = SessionId::generate();
  auto fact = add("Fact");
  ASSERT_TRUE(memory.remove(fact.memory_id, {.session_id = session}));
  ASSERT_TRUE(undo(std::nullopt, {.session_id = session}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM memory_events WHERE source_session_id = '" + session.to_string() +
                  "' AND source_turn_id IS NULL"),
            2);
}

TEST_F(MemoryTest, ListOrderAndFilters) {
  auto global = add("Global");
  auto removed = add("Removed", "q1", MemoryCategory::goal, ws);
  ASSERT_TRUE(memory.remove(removed.memory_id, {}));
  // Same instant: the later insert comes first.
  auto first = memory.add({.scope = MemoryScope::workspace, .workspace_id = ws, .fact = "One", .source_quote = "q1"});
  auto second = memory.add({.scope = MemoryScope::workspace, .workspace_id = ws, .fact = "Two", .source_quote = "q1"});
  ASSERT_TRUE(first && second);

  auto ids = [&](bool include_removed) {
    auto rows = must(memory.list(MemoryScope::workspace, ws, include_removed));
    std::vector<MemoryId> out;
    for (const auto& r : rows) out.push_back(r.memory_id);
    return out;
  };
  EXPECT_EQ(ids(false), (std::vector<MemoryId>{second->memory_id, first->memory_id}));
  EXPECT_EQ(ids(true), (std::vector<MemoryId>{second->memory_id, first->memory_id, removed.memory_id}));
  auto globals = memory.list(MemoryScope::global, std::nullopt, true);
  VANTRO_ASSERT_OK(globals);
  ASSERT_EQ(globals->size(), 1u);
  EXPECT_EQ(globals->front(), global);
  EXPECT_TRUE(must(memory.list(MemoryScope::workspace, WorkspaceId::generate(), true)).empty());
}

TEST_F(MemoryTest, SnapshotFormsAndUndoOfBrokenEvents) {
  auto fact = add("Snap", "quote");
  auto json = memory_snapshot_json(fact);
  EXPECT_EQ(json, "{\"memory_id\":\"" + fact.memory_id.to_string() +
                      "\",\"scope\":\"global\",\"category\":\"preference\",\"fact\":\"Snap\",\"source_quote\":"
                      "\"quote\",\"status\":\"active\",\"created_at\":\"2025-03-04T05:00:00.001Z\","
                      "\"updated_at\":\"2025-03-04T05:00:00.001Z\"}");
  EXPECT_EQ(must(read_memory_snapshot(json)), fact);

  const auto id = fact.memory_id.to_string();
  const std::string other_order =
      "{\"status\":{\"active\":null},\"extra\":1,\"updated_at\":\"2025-03-04T13:00:00.001+08:00\","
      "\"created_at\":\"2025-03-04T05:00:00.001Z\",\"source_quote\":\"quote\",\"fact\":\"Snap\","
      "\"category\":\"preference\",\"workspace_id\":null,\"scope\":\"global\",\"memory_id\":\"" +
      id + "\"}";
  EXPECT_EQ(must(read_memory_snapshot(other_order)), fact);
  const std::string array = "[\"" + id +
                            "\",\"global\",null,\"preference\",\"Snap\",\"quote\",null,null,\"active\","
                            "\"2025-03-04T05:00:00.001Z\",\"2025-03-04T05:00:00.001Z\"]";
  EXPECT_EQ(must(read_memory_snapshot(array)), fact);
  EXPECT_FALSE(read_memory_snapshot("{\"fact\":\"a\",\"fact\":\"b\"}"));
  EXPECT_FALSE(read_memory_snapshot("{\"memory_id\":\"" + id + "\"}"));

  // An add event carrying a before snapshot cannot be undone; an unreadable snapshot fails the read.
  sql("UPDATE memory_events SET before_json = '" + json + "'");
  auto invalid = memory.undo(MemoryScope::global, std::nullopt, {});
  EXPECT_EQ(invalid.error().message(), "corrupt row: memory event " + event_id(0) + " has invalid undo snapshot");
  sql("UPDATE memory_events SET action = 'update', before_json = '{\"memory_id\":1}'");
  EXPECT_TRUE(memory.undo(MemoryScope::global, std::nullopt, {}).error().is<StoreError::Sqlite>());
  EXPECT_EQ(events(), 1);
  EXPECT_EQ(must(memory.get(fact.memory_id)), fact);
}

TEST_F(MemoryTest, AFailedEventLeavesTheFactUnchanged) {
  auto fact = add("Keep me");
  sql("CREATE TEMP TRIGGER refuse BEFORE INSERT ON memory_events BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_TRUE(memory.remove(fact.memory_id, {}).error().is<StoreError::Sqlite>());
  EXPECT_TRUE(memory.add({.fact = "New one", .source_quote = "ok"}).error().is<StoreError::Sqlite>());
  EXPECT_EQ(must(memory.get(fact.memory_id)), fact);
  EXPECT_EQ(count("SELECT COUNT(*) FROM memory"), 1);
  EXPECT_FALSE(conn->in_transaction());
}

// Processes adding the same facts at once: every add succeeds and each fact is stored once.
TEST_F(MemoryTest, ConcurrentAddsFromProcessesMergeIntoOneFact) {
  constexpr int kProcesses = 4;
  constexpr int kFacts = 20;
  const auto outputs = vantro::testing::run_in_processes(kProcesses, [&](int i) {
    auto c = open_state_db(dir / "state.db");
    if (!c) return std::string("open failed\n");
    MemoryStore m(*c, clock);
    std::string out;
    for (int f = 0; f < kFacts; ++f) {
      std::string fact = (i % 2 ? "FACT number " : "fact Number. ") + std::to_string(f);
      auto r = m.add({.fact = fact, .source_quote = "quote"});
      if (!r) out += r.error().message() + "\n";
    }
    return out;
  });
  std::string errors;
  for (const auto& out : outputs) errors += out;
  EXPECT_EQ(errors, "");
  EXPECT_EQ(count("SELECT COUNT(*) FROM memory"), kFacts);
  EXPECT_EQ(events(), kProcesses * kFacts);
}
