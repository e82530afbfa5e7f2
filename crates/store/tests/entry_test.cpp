#include "vantro/store/entry.hpp"

#include <gtest/gtest.h>

#include "fixture.hpp"
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <numeric>
#include <regex>
#include <set>

#include "vantro/objects/fs_object_store.hpp"
#include "vantro/store/usage.hpp"
#include "vantro/testing/expected.hpp"

using namespace std::chrono;
using namespace vantro::store;
using vantro::common::EntryId;
using vantro::common::RoundId;
using vantro::common::SessionId;
using vantro::common::TurnId;
using vantro::objects::FsObjectStore;
using vantro::objects::ObjectId;
using vantro::testing::must;

namespace {

class EntryTest : public test_support::StoreTest {
 protected:
  EntryTest() : objects(must(FsObjectStore::create(dir / "objects"))) {}

  NewEntry entry(const SessionRow& s, std::int64_t turn, EntryKind kind, std::string data = "{}") {
    return NewEntry{
        .session_id = s.session_id, .turn_seq = turn, .turn_id = turn_ids[turn], .kind = kind, .data = std::move(data)};
  }
  StoredEntry add(const NewEntry& e) { return vantro::testing::must(entries.append(e, objects)); }
  // A JSON string value whose compact text is exactly `bytes` long.
  static std::string json_of_size(std::size_t bytes) { return '"' + std::string(bytes - 2, 'x') + '"'; }
  ObjectId put(std::string_view bytes) { return must(objects.put(bytes)); }
  std::vector<std::int64_t> seqs(const std::expected<std::vector<StoredEntry>, StoreError>& list) {
    EXPECT_TRUE(list) << list.error().message();
    std::vector<std::int64_t> out;
    if (list)
      for (const auto& e : *list) out.push_back(e.seq);
    return out;
  }

  FsObjectStore objects;
  EntryStore entries{*conn, clock};
  std::map<std::int64_t, TurnId> turn_ids = [] {
    std::map<std::int64_t, TurnId> m;
    for (int i = 0; i < 10; ++i) m[i] = TurnId::generate();
    return m;
  }();
};

}  // namespace

TEST_F(EntryTest, AppendNumbersEntriesAndReadsThemBack) {
  auto s = new_session();
  EXPECT_EQ(entries.next_turn_seq(s.session_id), 1);
  const auto round = RoundId::generate();
  auto e = entry(s, 1, EntryKind::AssistantText, R"({"type":"text","text":"hi"})");
  e.round_id = round;
  e.round_seq = 2;
  e.native = R"({"raw":1})";
  e.source = R"({"provider_id":"p","model_id":"m"})";
  e.display = R"({"status":"completed"})";
  auto first = add(e);
  EXPECT_EQ(first.seq, 1);
  EXPECT_EQ(first.round_id, round);
  EXPECT_EQ(first.round_seq, 2u);
  EXPECT_EQ(first.native, e.native);
  EXPECT_EQ(first.source, e.source);
  EXPECT_EQ(first.created_at, clock.now());

  auto second = add(entry(s, 1, EntryKind::User, "null"));
  EXPECT_EQ(second.seq, 2);
  EXPECT_EQ(second.data, "null");
  EXPECT_EQ(second.native, std::nullopt);
  EXPECT_EQ(second.display, std::nullopt);
  EXPECT_NE(second.entry_id, first.entry_id);
  EXPECT_EQ(must(entries.get(first.entry_id)).value(), first);
  EXPECT_EQ(must(entries.get(EntryId::generate())).has_value(), false);
  EXPECT_EQ(entries.next_turn_seq(s.session_id), 2);
  EXPECT_EQ(add(entry(new_session(), 1, EntryKind::User)).seq, 1);  // numbering is per session

  auto missing_session = entries.append(entry(SessionRow{}, 1, EntryKind::User), objects);
  EXPECT_TRUE(!missing_session && missing_session.error().is<StoreError::Sqlite>());
}

TEST_F(EntryTest, DataOverTheLimitMovesToAPayloadObject) {
  auto s = new_session();
  const auto at_limit = json_of_size(kMaxInlineDataBytes);
  const auto over = json_of_size(kMaxInlineDataBytes + 1);

  auto kept = add(entry(s, 1, EntryKind::ToolResult, at_limit));
  EXPECT_EQ(kept.data, at_limit);
  EXPECT_TRUE(kept.objects.empty());

  auto moved = add(entry(s, 1, EntryKind::ToolResult, over));
  EXPECT_EQ(moved.data, "null");
  ASSERT_EQ(moved.objects.size(), 1u);
  EXPECT_EQ(moved.objects[0].role, ObjectRole::Payload);
  EXPECT_EQ(moved.objects[0].ref_key, std::nullopt);
  EXPECT_EQ(EntryStore::load_entry_data(kept, objects), at_limit);
  EXPECT_EQ(EntryStore::load_entry_data(moved, objects), over);
  EXPECT_EQ(must(entries.get(moved.entry_id)).value(), moved);

  // A caller's own payload plus an oversized data: refused, and the object put for it stays unreferenced.
  auto twice = entry(s, 1, EntryKind::ToolResult, json_of_size(kMaxInlineDataBytes + 2));
  twice.objects.push_back({put("elsewhere"), ObjectRole::Payload, std::nullopt});
  auto refused = entries.append(twice, objects);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "corrupt row: an entry cannot have two payload objects");
  auto orphan = put(twice.data);
  EXPECT_EQ(entries.is_object_referenced(orphan), false);
  EXPECT_EQ(seqs(entries.list(s.session_id)), (std::vector<std::int64_t>{1, 2}));

  // A payload object that went missing is an object error.
  ASSERT_TRUE(objects.remove(moved.objects[0].object_id));
  EXPECT_TRUE(EntryStore::load_entry_data(moved, objects).error().is<StoreError::Object>());
}

TEST_F(EntryTest, InsertJoinsTheCallersTransaction) {
  auto s = new_session();
  auto e = entry(s, 1, EntryKind::Steering);
  e.objects.push_back({put("a"), ObjectRole::Attachment, "0"});
  sql("BEGIN IMMEDIATE");
  auto inside = entries.insert(e, false);
  ASSERT_TRUE(inside) << inside.error().message();
  EXPECT_TRUE(conn->in_transaction());
  sql("ROLLBACK");
  EXPECT_EQ(must(entries.get(inside->entry_id)).has_value(), false);
  EXPECT_EQ(entries.is_object_referenced(e.objects[0].object_id), false);

  // On its own an insert that fails leaves nothing behind.
  auto bad = entry(s, 1, EntryKind::User);
  bad.objects.push_back({put("b"), ObjectRole::Output, std::nullopt});
  sql("CREATE TRIGGER refuse BEFORE INSERT ON entry_object BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_FALSE(entries.insert(bad, false));
  auto not_json = entries.insert(entry(s, 1, EntryKind::User, "{"), false);
  EXPECT_TRUE(!not_json && not_json.error().is<StoreError::Json>());
  EXPECT_FALSE(conn->in_transaction());
  EXPECT_TRUE(must(entries.list(s.session_id)).empty());

  // Inside a caller's transaction a failing insert takes back only its own rows; the caller's writes stay.
  sql("BEGIN IMMEDIATE");
  auto kept = must(entries.insert(entry(s, 2, EntryKind::User), false));
  EXPECT_FALSE(entries.insert(bad, false));
  ASSERT_TRUE(conn->in_transaction());
  sql("COMMIT");
  EXPECT_EQ(must(entries.list(s.session_id)), std::vector<StoredEntry>{kept});
  EXPECT_EQ(must(entries.next_turn_seq(s.session_id)), 3);
  auto counts = must(conn->prepare("SELECT turns || '/' || message_turns FROM session_entry_summary"));
  ASSERT_TRUE(must(counts.step()));
  EXPECT_EQ(must(counts.text(0)), "1/1");
}

TEST_F(EntryTest, ReferencesKeepOrderAndCollapseOnlyWithAKey) {
  auto s = new_session();
  const auto a = put("a"), b = put("b");
  auto e = entry(s, 1, EntryKind::ToolResult);
  e.objects = {{b, ObjectRole::Output, "out.txt"},
               {b, ObjectRole::Output, "out.txt"},
               {a, ObjectRole::Diff},
               {a, ObjectRole::Diff},
               {a, ObjectRole::Skill, "x"}};
  auto stored = add(e);
  EXPECT_EQ(stored.objects, (std::vector<EntryObject>{{b, ObjectRole::Output, "out.txt"},
                                                      {a, ObjectRole::Diff},
                                                      {a, ObjectRole::Diff},
                                                      {a, ObjectRole::Skill, "x"}}));
  EXPECT_EQ(entries.objects_of(stored.entry_id).value(), stored.objects);
  EXPECT_EQ(must(entries.list(s.session_id)).at(0).objects, stored.objects);
  auto bare = stored;
  bare.objects.clear();
  EXPECT_EQ(must(entries.attach_objects({bare})).at(0).objects, stored.objects);
  EXPECT_EQ(entries.is_object_referenced(a), true);
  auto referenced = entries.referenced_objects();
  ASSERT_TRUE(referenced);
  EXPECT_EQ(referenced->size(), 2u);
}

// A long list (the reads that fetch references for the whole list at once) gives every entry its own
// references, in order, and none of another session's.
TEST_F(EntryTest, ListsCarryEachEntrysReferences) {
  auto s = new_session();
  auto other = new_session();
  const auto a = put("a"), b = put("b");
  auto elsewhere = entry(other, 1, EntryKind::ToolResult);
  elsewhere.objects = {{a, ObjectRole::Output, "x"}};
  add(elsewhere);
  std::vector<std::vector<EntryObject>> expected;
  for (int i = 0; i < 300; ++i) {
    auto e = entry(s, 1 + i / 100, EntryKind::ToolResult);
    if (i % 7 == 3) e.objects = {{b, ObjectRole::Output, "b.txt"}, {a, ObjectRole::Diff}};
    expected.push_back(add(e).objects);
  }
  auto listed = must(entries.list(s.session_id));
  auto since = must(entries.list_conversation_since(s.session_id, 100));
  auto turns = must(entries.list_turns(s.session_id, 3, 3));
  ASSERT_EQ(listed.size(), 300u);
  ASSERT_EQ(since.size(), 200u);
  ASSERT_EQ(turns.size(), 100u);
  for (std::size_t i = 0; i < listed.size(); ++i) EXPECT_EQ(listed[i].objects, expected[i]) << i;
  for (std::size_t i = 0; i < since.size(); ++i) EXPECT_EQ(since[i].objects, expected[100 + i]) << i;
  for (std::size_t i = 0; i < turns.size(); ++i) EXPECT_EQ(turns[i].objects, expected[200 + i]) << i;
}

TEST_F(EntryTest, ListsSelectByKindAndTurn) {
  auto s = new_session();
  const EntryKind kinds[] = {EntryKind::User,
                             EntryKind::ToolLoad,
                             EntryKind::SkillLoad,
                             EntryKind::InteractionRequest,
                             EntryKind::InteractionResponse,
                             EntryKind::Event,
                             EntryKind::Compaction,
                             EntryKind::AssistantText,
                             EntryKind::SkillUnload,
                             EntryKind::User};
  const std::int64_t turns[] = {1, 1, 1, 1, 1, 2, 2, 3, 3, 3};
  for (int i = 0; i < 10; ++i) add(entry(s, turns[i], kinds[i]));
  add(entry(new_session(), 1, EntryKind::User));

  EXPECT_EQ(seqs(entries.list_by_kind(s.session_id, EntryKind::User)), (std::vector<std::int64_t>{1, 10}));
  EXPECT_EQ(seqs(entries.list_conversation(s.session_id)), (std::vector<std::int64_t>{1, 3, 7, 8, 9, 10}));
  EXPECT_EQ(seqs(entries.list_conversation_after(s.session_id, 2)), (std::vector<std::int64_t>{3, 7, 8, 9, 10}));
  EXPECT_EQ(seqs(entries.list_skill_events(s.session_id)), (std::vector<std::int64_t>{3, 9}));
  EXPECT_EQ(seqs(entries.list_conversation_front(s.session_id)), (std::vector<std::int64_t>{3, 7, 9}));

  // A turn's stored end is part of the conversation; other events of no round are not.
  add(entry(s, 3, EntryKind::Event, R"({"type":"turn_end","status":"failed"})"));
  add(entry(s, 3, EntryKind::Event, R"({"type":"turnXend","status":"failed"})"));
  add(entry(s, 3, EntryKind::Event, R"({"type":"turn_ending"})"));
  EXPECT_EQ(seqs(entries.list_conversation(s.session_id)), (std::vector<std::int64_t>{1, 3, 7, 8, 9, 10, 11}));
  EXPECT_EQ(seqs(entries.list_conversation_after(s.session_id, 2)), (std::vector<std::int64_t>{3, 7, 8, 9, 10, 11}));
}

// The row-by-row read hands over what the conversation list holds, less what a projection never reads:
// the times, the display objects, and the references of rows whose data stayed in the row.
TEST_F(EntryTest, ConversationRowByRowMatchesTheList) {
  auto s = new_session();
  const auto round = RoundId::generate();
  auto answer = entry(s, 1, EntryKind::AssistantText, R"({"type":"text","text":"hi"})");
  answer.round_id = round;
  answer.round_seq = 1;
  answer.native = R"({"raw":1})";
  answer.source = R"({"provider_id":"p","model_id":"m"})";
  answer.display = R"({"status":"completed"})";
  auto started = entry(s, 1, EntryKind::Event, R"({"type":"tool_exec_start"})");
  started.round_id = round;
  auto with_ref = entry(s, 2, EntryKind::ToolResult);
  with_ref.round_id = round;
  with_ref.objects = {{put("out"), ObjectRole::Output, "o.txt"}};
  const NewEntry written[] = {entry(s, 1, EntryKind::User, R"({"type":"text","text":"ask"})"),
                              answer,
                              entry(s, 1, EntryKind::InteractionRequest),
                              entry(s, 1, EntryKind::Event),
                              started,
                              entry(s, 1, EntryKind::Event, R"({"type":"turn_end","status":"cancelled"})"),
                              with_ref,
                              entry(s, 2, EntryKind::ToolResult, json_of_size(kMaxInlineDataBytes + 1)),
                              entry(s, 2, EntryKind::Compaction)};
  for (const NewEntry& e : written) add(e);
  add(entry(new_session(), 1, EntryKind::User));

  auto expected = must(entries.list_conversation(s.session_id));
  for (StoredEntry& e : expected) {
    e.created_at = {};
    e.display.reset();
    if (e.data != "null") e.objects.clear();
  }
  ASSERT_EQ(expected.size(), 7u);
  ASSERT_EQ(expected[5].objects.size(), 1u);  // the moved data's payload
  std::vector<StoredEntry> seen;
  auto read = entries.each_conversation_entry(s.session_id, [&](const StoredEntry& e) {
    seen.push_back(e);
    return true;
  });
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(seen, expected);

  seen.clear();
  read = entries.each_conversation_entry(s.session_id, [&](const StoredEntry& e) {
    seen.push_back(e);
    return seen.size() < 2;
  });
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(seen, std::vector<StoredEntry>(expected.begin(), expected.begin() + 2));

  // A visitor taking each entry leaves one of its own, every field set otherwise, to be refilled.
  StoredEntry stale = must(entries.list(s.session_id))[1];
  stale.session_id = SessionId::generate();
  stale.objects = {{put("other"), ObjectRole::Output, "x"}};
  ASSERT_TRUE(stale.display && stale.native && stale.round_seq);
  seen.clear();
  read = entries.each_conversation_entry(s.session_id, [&](StoredEntry& e) {
    StoredEntry taken = stale;
    std::swap(taken, e);
    seen.push_back(std::move(taken));
    return true;
  });
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(seen, expected);
}

TEST_F(EntryTest, ForkCopyKeepsNumbersAndObjects) {
  auto from = new_session();
  const auto obj = put("shared");
  for (std::int64_t turn = 1; turn <= 3; ++turn) {
    auto e = entry(from, turn, EntryKind::ToolResult);
    e.objects.push_back({obj, ObjectRole::Output, std::to_string(turn)});
    add(e);
    clock.advance(seconds{1});
  }
  auto empty = new_session();
  EXPECT_EQ(entries.fork_copy(from.session_id, 0, empty.session_id), 0);
  EXPECT_TRUE(must(entries.list(empty.session_id)).empty());

  auto to = new_session();
  EXPECT_EQ(entries.fork_copy(from.session_id, 3, to.session_id), 3);
  auto originals = must(entries.list(from.session_id));
  auto copies = must(entries.list(to.session_id));
  ASSERT_EQ(copies.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_NE(copies[i].entry_id, originals[i].entry_id);
    EXPECT_EQ(copies[i].session_id, to.session_id);
    EXPECT_EQ(copies[i].seq, originals[i].seq);
    EXPECT_EQ(copies[i].created_at, originals[i].created_at);
    EXPECT_EQ(copies[i].objects, originals[i].objects);
  }
  ASSERT_TRUE(SessionStore(*conn, clock).remove(from.session_id));
  EXPECT_EQ(must(entries.list(to.session_id)).size(), 3u);
  EXPECT_EQ(entries.is_object_referenced(obj), true);

  // Copying onto numbers already taken fails as a whole.
  auto partial = new_session();
  add(entry(partial, 1, EntryKind::User));
  add(entry(partial, 1, EntryKind::User));
  EXPECT_TRUE(entries.fork_copy(to.session_id, 3, partial.session_id).error().is<StoreError::Sqlite>());
  EXPECT_EQ(must(entries.list(partial.session_id)).size(), 2u);
}

TEST_F(EntryTest, TruncateReusesTheNumbersAfterTheKeptTurn) {
  auto s = new_session();
  for (int i = 0; i < 20; ++i) add(entry(s, i < 17 ? (i < 12 ? 1 + i / 6 : 3) : 4 + (i - 17), EntryKind::User));
  ASSERT_EQ(must(entries.list(s.session_id)).at(16).turn_seq, 3);
  EXPECT_EQ(entries.truncate_after(s.session_id, 3), 3);
  EXPECT_EQ(add(entry(s, 4, EntryKind::User)).seq, 18);
  EXPECT_EQ(entries.truncate_after(s.session_id, 3), 1);
  EXPECT_EQ(entries.next_turn_seq(s.session_id), 4);
}

TEST_F(EntryTest, WorkspaceStatsCountTurnsNotEntries) {
  const auto ws = vantro::common::WorkspaceId::generate();
  auto busy = new_session(ws), quiet = new_session(ws);
  add(entry(busy, 1, EntryKind::User));
  add(entry(busy, 1, EntryKind::AssistantText));
  clock.advance(seconds{5});
  add(entry(busy, 2, EntryKind::User));
  const auto last = clock.now();
  clock.advance(seconds{5});
  add(entry(busy, 3, EntryKind::Event));
  add(entry(quiet, 1, EntryKind::Event));
  add(entry(new_session(), 1, EntryKind::User));

  auto stats = entries.workspace_session_stats(ws);
  ASSERT_TRUE(stats) << stats.error().message();
  ASSERT_EQ(stats->size(), 1u);
  EXPECT_EQ(stats->at(busy.session_id), (SessionStats{2, last}));
}

TEST_F(EntryTest, UnknownStoredTextsFailTheRead) {
  auto s = new_session();
  auto stored = add(entry(s, 1, EntryKind::User));
  auto with_ref = entry(s, 1, EntryKind::User);
  with_ref.objects.push_back({put("x"), ObjectRole::Attachment});
  add(with_ref);

  sql("UPDATE entry_object SET role = 'thumbnail'");
  auto bad_role = entries.list(s.session_id);
  ASSERT_FALSE(bad_role);
  EXPECT_NE(bad_role.error().message().find("unknown object role: thumbnail"), std::string::npos);

  sql("UPDATE entry_object SET role = 'attachment'; UPDATE session_entry SET kind = 'User' WHERE entry_id = '" +
      stored.entry_id.to_string() + "'");
  auto bad_kind = entries.list_conversation(s.session_id);
  ASSERT_FALSE(bad_kind);
  EXPECT_NE(bad_kind.error().message().find("malformed EntryKind: \"User\""), std::string::npos)
      << bad_kind.error().message();
  auto row_by_row = entries.each_conversation_entry(s.session_id, [](const StoredEntry&) { return true; });
  ASSERT_FALSE(row_by_row);
  EXPECT_NE(row_by_row.error().message().find("name: kind: malformed EntryKind: \"User\""), std::string::npos)
      << row_by_row.error().message();
}

TEST_F(EntryTest, QuoteCheckSearchesOnlyTheUsersTextOfTheTurn) {
  auto s = new_session();
  auto text = [](const std::string& t) { return R"({"type":"text","text":")" + t + "\"}"; };
  add(entry(s, 1, EntryKind::User, text("please call me Ada from now on")));
  add(entry(s, 1, EntryKind::Thinking, text("secret plan")));
  add(entry(s, 1, EntryKind::ToolResult, text("tool says hello")));
  add(entry(s, 1, EntryKind::Steering,
            R"({"type":"text","text":"x)" + std::string(kMaxInlineDataBytes, 'y') + R"( tail end"})"));
  add(entry(s, 1, EntryKind::User, R"({"type":"file","text":"not text parts"})"));
  add(entry(s, 2, EntryKind::User, text("later turn")));

  struct Case {
    const char* quote;
    bool found;
  };
  const Case cases[] = {
      {"call me Ada", true},    {"call me ada", false},                  // case matters
      {" call me Ada", true},                                            // the space is in the text
      {"Ada ", true},           {"Ada  ", false},       {"on ", false},  // the text ends without a space
      {"tail end", true},                                                // held in a payload object
      {"secret plan", false},                                            // thinking is never searched
      {"tool says", false},                                              // nor tool results
      {"not text", false},                                               // nor parts that are not text
      {"later turn", false},                                             // another turn
      {" A ", false},                                                    // one character after trimming
      {"\u3000A\u3000", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(entries.user_text_contains(s.session_id, turn_ids[1], c.quote, objects), c.found) << c.quote;

  // A one-character quote is refused before any entry is read, even a broken one.
  sql("UPDATE session_entry SET data = '{' WHERE kind = 'user' AND data LIKE '%not text parts%'");
  EXPECT_EQ(entries.user_text_contains(s.session_id, turn_ids[1], "A", objects), false);
  // A broken row is skipped: the others of the turn are still searched.
  EXPECT_EQ(entries.user_text_contains(s.session_id, turn_ids[1], "call me Ada", objects), true);
  EXPECT_EQ(entries.user_text_contains(s.session_id, turn_ids[1], "not text", objects), false);
}

TEST_F(EntryTest, OpenInteractionsPerTurnAndPerSession) {
  auto a = new_session(), b = new_session();
  auto request = [&](const SessionRow& s, std::int64_t turn, const char* id) {
    return add(entry(s, turn, EntryKind::InteractionRequest, std::string(R"({"interaction_id":")") + id + "\"}"));
  };
  auto answered = request(a, 1, "q1");
  auto open = request(a, 1, "q2");
  add(entry(a, 1, EntryKind::InteractionResponse, R"({"interaction_id":"q1","answer":"yes"})"));
  add(entry(a, 1, EntryKind::InteractionRequest, R"({"interaction_id":7})"));  // no string id: dropped
  request(a, 2, "q3");
  auto other = request(b, 1, "q2");
  add(entry(b, 1, EntryKind::InteractionResponse, R"({"interaction_id":"q1"})"));

  auto turn_one = entries.open_interactions(a.session_id, turn_ids[1]);
  ASSERT_TRUE(turn_one) << turn_one.error().message();
  ASSERT_EQ(turn_one->size(), 1u);
  EXPECT_EQ((*turn_one)[0].interaction_id, "q2");
  EXPECT_EQ((*turn_one)[0].entry.entry_id, open.entry_id);

  // A response closes only the request of its own session.
  auto everywhere = entries.all_open_interactions();
  ASSERT_TRUE(everywhere);
  std::set<std::pair<std::string, std::string>> found;
  for (const auto& o : *everywhere) found.emplace(o.entry.session_id.to_string(), o.interaction_id);
  std::set<std::pair<std::string, std::string>> expected = {
      {a.session_id.to_string(), "q2"}, {a.session_id.to_string(), "q3"}, {b.session_id.to_string(), "q2"}};
  EXPECT_EQ(found, expected);
  (void)answered;
  (void)other;

  // One malformed row, in any session, leaves the others answered.
  sql("UPDATE session_entry SET data = '{\"interaction_id\":' WHERE entry_id = '" + other.entry_id.to_string() + "'");
  auto despite = entries.all_open_interactions();
  ASSERT_TRUE(despite) << despite.error().message();
  EXPECT_EQ(despite->size(), 2u);
  sql("UPDATE session_entry SET display = 'x' WHERE entry_id = '" + open.entry_id.to_string() + "'");
  auto turn_despite = entries.open_interactions(a.session_id, turn_ids[1]);
  ASSERT_TRUE(turn_despite) << turn_despite.error().message();
  EXPECT_TRUE(turn_despite->empty());
}

// What is appended must read back as JSON; a row that does not fails its read, named by column.
TEST_F(EntryTest, JsonColumnsAreCheckedOnAppendAndOnRead) {
  auto s = new_session();
  const std::pair<const char*, void (*)(NewEntry&)> cases[] = {
      {"entry data: ", [](NewEntry& e) { e.data = "{\"a\":"; }},
      {"entry data: ", [](NewEntry& e) { e.data = ""; }},
      {"entry native: ", [](NewEntry& e) { e.native = "raw text"; }},
      {"entry source: ", [](NewEntry& e) { e.source = "{} {}"; }},
      {"entry display: ", [](NewEntry& e) { e.display = "[1,]"; }},
  };
  for (const auto& [prefix, spoil] : cases) {
    NewEntry e = entry(s, 1, EntryKind::ToolResult, R"({"name":"x"})");
    spoil(e);
    auto refused = entries.append(e, objects);
    ASSERT_FALSE(refused) << prefix;
    EXPECT_TRUE(refused.error().is<StoreError::Json>()) << refused.error().message();
    EXPECT_NE(refused.error().message().find(prefix), std::string::npos) << refused.error().message();
  }
  EXPECT_EQ(seqs(entries.list(s.session_id)), std::vector<std::int64_t>{});

  add(entry(s, 1, EntryKind::User));
  sql("UPDATE session_entry SET native = 'not json'");
  auto read = entries.list(s.session_id);
  ASSERT_FALSE(read);
  EXPECT_NE(read.error().message().find("native"), std::string::npos) << read.error().message();
}

// Rows repeat one source stamp: a spoilt copy of it fails the read wherever it stands among the good ones.
TEST_F(EntryTest, SpoiltRepeatedSourceStampFailsTheRead) {
  for (const std::int64_t spoilt : {1, 2, 3}) {
    SCOPED_TRACE(spoilt);
    auto s = new_session();
    for (int i = 0; i < 3; ++i) {
      NewEntry e = entry(s, 1, EntryKind::AssistantText);
      e.source = R"({"provider_id":"p","model_id":"m"})";
      add(e);
    }
    sql("UPDATE session_entry SET source = '{\"provider_id\":' WHERE session_id = '" + s.session_id.to_string() +
        "' AND seq = " + std::to_string(spoilt));
    auto read = entries.list(s.session_id);
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().message().find("source"), std::string::npos) << read.error().message();
  }
}

// Tool results whose data moved to an object still carry their tool's name in the row.
TEST_F(EntryTest, MovedToolResultsStillCountInToolStats) {
  auto s = new_session();
  auto big = entry(s, 1, EntryKind::ToolResult,
                   R"({"name":"shell","output":")" + std::string(kMaxInlineDataBytes, 'o') + "\"}");
  big.display = R"({"status":"completed","duration_ms":9})";
  auto stored = add(big);
  EXPECT_EQ(stored.data, R"({"name":"shell"})");
  EXPECT_EQ(EntryStore::load_entry_data(stored, objects), big.data);
  auto stats = UsageStore(*conn, clock).tool_stats({});
  ASSERT_TRUE(stats) << stats.error().message();
  EXPECT_EQ(*stats, (std::vector<ToolUsageRow>{{"shell", 1, 1, 0, 0, 0, 0, 9}}));
}

namespace {

std::string without_index(const std::string& message) {
  static const std::regex index("index:? [0-9]+");
  return std::regex_replace(message, index, "index");
}

}  // namespace

// A row another writer left with a value of the wrong type or out of range: the row-by-row read and the
// list agree, both failing with the same text or both handing over the same entry.
TEST_F(EntryTest, DamagedColumnsFailTheRowByRowReadAsTheList) {
  const std::vector<std::string> damage = {
      "data = x'7b7d'",         "data = 'null'",      "data = 5",         "round_id = x'01'",
      "round_id = 'not-an-id'", "round_id = NULL",    "round_seq = -1",   "round_seq = 4294967296",
      "round_seq = 'x'",        "round_seq = 1.5",    "turn_seq = 'x'",   "turn_id = 'bad'",
      "entry_id = 'bad'",       "kind = x'75736572'", "native = x'01'",   "source = x'01'",
      "source = NULL",          "seq = 'x'",          "turn_seq = x'01'", "native = 7",
  };
  for (const std::string& set : damage) {
    SCOPED_TRACE(set);
    auto s = new_session();
    auto answer = entry(s, 1, EntryKind::AssistantText, R"({"type":"text","text":"hi"})");
    answer.round_id = RoundId::generate();
    answer.round_seq = 1;
    answer.native = R"({"raw":1})";
    answer.source = R"({"provider_id":"p","model_id":"m"})";
    add(entry(s, 1, EntryKind::User, R"({"type":"text","text":"ask"})"));
    const StoredEntry damaged = add(answer);
    sql("UPDATE session_entry SET " + set + " WHERE entry_id = '" + damaged.entry_id.to_string() + "'");

    auto list = entries.list_conversation(s.session_id);
    std::vector<StoredEntry> seen;
    auto walk = entries.each_conversation_entry(s.session_id, [&](const StoredEntry& e) {
      seen.push_back(e);
      return true;
    });
    ASSERT_EQ(walk.has_value(), list.has_value()) << (list ? walk.error().message() : list.error().message());
    if (!list) {
      // The two statements select their columns in different orders: only the index may differ.
      EXPECT_EQ(without_index(walk.error().message()), without_index(list.error().message()));
      continue;
    }
    for (StoredEntry& e : *list) {
      e.created_at = {};
      e.display.reset();
    }
    EXPECT_EQ(seen, *list);
  }
}

// An append is not read back: what it returns must be what a fresh read of the row gives, whatever the
// kind, data, references, time and time zone.
TEST_F(EntryTest, AnAppendReturnsWhatAFreshReadOfItsRowGives) {
  const char* old_tz = std::getenv("TZ");
  const std::optional<std::string> saved_tz = old_tz ? std::optional<std::string>(old_tz) : std::nullopt;
  setenv("TZ", "Asia/Kolkata", 1);
  tzset();
  auto s = new_session();
  const std::string datas[] = {
      "{}",
      R"({"text":"héllo 世界 🎉 \u0000 \ud83d\ude00"})",
      std::string("\"a\0b\"", 5),  // a raw NUL inside a string: refused, nothing stored
      "\"\xff\xfe\"",
      R"([1,-0.0,1e400,{"k":[null,true]}])",
      R"({"name":"read","output":")" + std::string(kMaxInlineDataBytes, 'x') + R"("})",
      json_of_size(kMaxInlineDataBytes + 1),
      " \n\"spaced\"\t ",
  };
  const nanoseconds times[] = {seconds{0},      milliseconds{999},        milliseconds{1},
                               nanoseconds{1},  nanoseconds{999'999'999}, microseconds{1},
                               -milliseconds{1}};
  const auto a = put("a");
  const auto b = put("b");
  std::vector<StoredEntry> returned;
  std::size_t i = 0;
  for (int k = 0; k <= static_cast<int>(EntryKind::TaskUpdate); ++k) {
    for (const auto& data : datas) {
      clock.set_wall(test_support::test_epoch() + hours{24 * static_cast<int>(i)} + times[i % std::size(times)]);
      auto e = entry(s, 1 + (k % 3), static_cast<EntryKind>(k), data);
      if (i % 2 == 0) {
        e.round_id = RoundId::generate();
        e.round_seq = static_cast<std::uint32_t>(i);
        e.native = R"({"raw":"ü"})";
        e.source = R"({"provider_id":"p"})";
        e.display = "[]";
      }
      if (i % 3 == 0)
        e.objects = {{a, ObjectRole::Attachment, "0"},
                     {a, ObjectRole::Attachment, "0"},
                     {b, ObjectRole::Output, std::nullopt},
                     {b, ObjectRole::Output, std::nullopt}};
      ++i;
      auto r = entries.append(e, objects);
      if (!r) {
        EXPECT_TRUE(r.error().is<StoreError::Json>()) << r.error().message();
        continue;
      }
      EXPECT_EQ(must(entries.get(r->entry_id)).value(), *r) << "kind " << k << " data " << data.substr(0, 40);
      returned.push_back(std::move(*r));
    }
  }
  const auto listed = must(entries.list(s.session_id));
  EXPECT_EQ(listed, returned);
  if (saved_tz) setenv("TZ", saved_tz->c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

// Two processes appending to one session at once: the numbers stay unique and dense, and each append returns
// its own row.
TEST_F(EntryTest, TwoProcessesAppendingAtOnceGetDenseNumbersAndTheirOwnRows) {
  auto s = new_session();
  constexpr int kPerProcess = 40;
  std::vector<pid_t> children;
  for (int p = 0; p < 2; ++p) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto own = open_state_db(dir / "state.db");
      if (!own) _exit(2);
      EntryStore mine(*own, clock);
      for (int n = 0; n < kPerProcess; ++n) {
        auto e = entry(s, 1 + n / 4, n % 2 ? EntryKind::Event : EntryKind::User, "[" + std::to_string(p) + "]");
        auto r = mine.append(e, objects);
        if (!r) _exit(3);
        auto fresh = mine.get(r->entry_id);
        if (!fresh || !*fresh || **fresh != *r) _exit(4);
      }
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  std::vector<std::int64_t> expected(2 * kPerProcess);
  std::iota(expected.begin(), expected.end(), 1);
  EXPECT_EQ(seqs(entries.list(s.session_id)), expected);
}
