// The loop's reads of a session's state: turn numbers, the session row, loaded tools and skills.
#include <gtest/gtest.h>

#include "loop_fixture.hpp"
#include "vantro/agent/loop_store.hpp"

namespace vantro::agent {
namespace {

using testing::must;

class LoopStoreTest : public testing::LoopTest {
 protected:
  std::string add(transcript::EntryKind kind, std::string data, std::int64_t turn_seq = 1) {
    store::NewEntry entry;
    entry.session_id = session;
    entry.turn_id = turn;
    entry.turn_seq = turn_seq;
    entry.kind = kind;
    entry.data = std::move(data);
    return must(db.entry_append(entry, *objects)).entry_id.to_string();
  }
  static std::string skill(std::string_view type, std::string_view name, std::string_view revision = "r1") {
    if (type == "skill_unload") return R"({"type":"skill_unload","name":")" + std::string(name) + R"("})";
    return R"({"type":"skill_load","name":")" + std::string(name) + R"(","revision":")" + std::string(revision) +
           R"(","body_object":"sha256:)" + std::string(64, 'a') + R"(","path":"/s","loaded_by":"model"})";
  }
  std::string corrupt_text(const LoopError& e) const {
    const auto* c = e.get<LoopError::ContextCorrupt>();
    return c ? c->text : "not corrupt: " + e.message();
  }
};

TEST_F(LoopStoreTest, TheHighestTurnIsZeroForAnEmptySessionAndTheRowOfAnUnknownSessionIsMissing) {
  EXPECT_EQ(must(max_turn_seq_locked(db, session)), 0);
  add(transcript::EntryKind::User, "{}", 3);
  EXPECT_EQ(must(max_turn_seq_locked(db, session)), 3);
  const auto unknown = common::SessionId::generate();
  auto row = session_row_locked(db, unknown);
  ASSERT_FALSE(row);
  EXPECT_EQ(row.error().message(), "no such session: " + unknown.to_string());
}

TEST_F(LoopStoreTest, PendingSubmissionsComeInArrivalOrder) {
  must(db.mailbox_enqueue(session, "r1", R"([{"type":"text","text":"a"}])"));
  must(db.mailbox_enqueue(session, "r2", R"([{"type":"text","text":"b"}])"));
  const auto rows = must(pending_submissions(db, session));
  ASSERT_EQ(rows.size(), 2U);
  EXPECT_EQ(rows[0].client_request_id, "r1");
  EXPECT_EQ(rows[1].client_request_id, "r2");
}

TEST_F(LoopStoreTest, LoadedToolNamesKeepEntryOrderAndRepeats) {
  add(transcript::EntryKind::ToolLoad, R"({"names":["web","db"]})");
  add(transcript::EntryKind::ToolLoad, R"({"names":["web"]})");
  EXPECT_EQ(must(loaded_tool_names_locked(db, *objects, session)), (std::vector<std::string>{"web", "db", "web"}));
  const std::string id = add(transcript::EntryKind::ToolLoad, R"({"names":"web"})");
  auto bad = loaded_tool_names_locked(db, *objects, session);
  ASSERT_FALSE(bad);
  EXPECT_EQ(corrupt_text(bad.error()), "tool-load entry " + id + " has no `names` array");
}

TEST_F(LoopStoreTest, SkillStateReplaysLoadsAndUnloadsInOrder) {
  add(transcript::EntryKind::SkillLoad, skill("skill_load", "a"));
  add(transcript::EntryKind::SkillLoad, skill("skill_load", "b", "r2"));
  add(transcript::EntryKind::SkillUnload, skill("skill_unload", "a"));
  add(transcript::EntryKind::SkillUnload, skill("skill_unload", "never"));
  EXPECT_EQ(must(skill_state_locked(db, *objects, session)), (SkillState{{"b", LoadedSkillState{"r2", "/s"}}}));
  const std::string id = add(transcript::EntryKind::SkillLoad, R"({"type":"text","text":"hi"})");
  auto bad = skill_state_locked(db, *objects, session);
  ASSERT_FALSE(bad);
  EXPECT_EQ(corrupt_text(bad.error()), "skill state entry " + id + " does not contain skill state data");
}

TEST_F(LoopStoreTest, UnreadableSkillDataIsCorruptHistoryNamingTheEntry) {
  const std::string id = add(transcript::EntryKind::SkillLoad, R"({"type":"skill_load"})");
  auto bad = skill_state_locked(db, *objects, session);
  ASSERT_FALSE(bad);
  EXPECT_EQ(corrupt_text(bad.error()).rfind("skill state entry " + id + " has unreadable data: ", 0), 0U);
}

TEST_F(LoopStoreTest, ObjectsAreOpenedByTheirTextFormAndABadIdentifierFailsFirst) {
  const auto id = must(objects->put("hello"));
  const OpenedObject opened = must(open_object(*objects, id.to_string()));
  EXPECT_EQ(opened.size, 5U);
  auto bad = open_object(*objects, "md5:abc");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().get<LoopError::Objects>());
}

}  // namespace
}  // namespace vantro::agent
