// The memory tool's host: writes need a quote of the user's own input in the turn, checked first.

#include "vantro/engine/memory_host.hpp"
#include "vantro/engine/memory_service.hpp"

#include "vantro/testing/state_fixture.hpp"

namespace vantro::engine {
namespace {

using store::MemoryCategory;
using store::MemoryScope;

class MemoryHostTest : public state::test_support::DbTest {
 protected:
  MemoryHostTest()
      : ws(workspace()),
        sess(session(ws.workspace_id).session_id),
        turn(common::TurnId::generate()),
        host(db, std::shared_ptr<const objects::ObjectStore>(std::shared_ptr<void>(), &objects)) {
    said(transcript::EntryKind::User, "please always use tabs for indentation");
    said(transcript::EntryKind::AssistantText, "I will remember that you like spaces");
  }

  void said(transcript::EntryKind kind, const std::string& text) const {
    auto data = R"({"type":"text","text":")" + text + R"("})";
    auto stored = db.entry_insert(
        store::NewEntry{.session_id = sess, .turn_seq = 1, .turn_id = turn, .kind = kind, .data = std::move(data)});
    ASSERT_TRUE(stored) << stored.error().message();
  }
  std::int64_t memories() const { return count("SELECT COUNT(*) FROM memory"); }

  store::WorkspaceRow ws;
  common::SessionId sess;
  common::TurnId turn;
  EngineMemoryHost host;
};

TEST_F(MemoryHostTest, WritesWithoutTheUsersWordsReachNothing) {
  const auto other_turn = common::TurnId::generate();
  struct Case {
    const char* quote;
    common::TurnId turn;
  } cases[] = {{"you like spaces", turn}, {"", turn}, {"p", turn}, {"always use tabs", other_turn}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quote);
    auto added = host.add(MemoryScope::global, MemoryCategory::preference, "tabs", c.quote, sess, c.turn);
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error(), kQuoteNotFromUser);
  }
  EXPECT_EQ(memories(), 0);
}

TEST_F(MemoryHostTest, AddUpdateRemoveCarryTheTurnAsSource) {
  auto global = host.add(MemoryScope::global, MemoryCategory::preference, "Uses tabs", "always use tabs", sess, turn);
  VANTRO_ASSERT_OK(global);
  EXPECT_EQ(global->workspace_id, std::nullopt);
  EXPECT_EQ(global->source_session_id, sess);
  EXPECT_EQ(global->source_turn_id, turn);

  auto local = host.add(MemoryScope::workspace, MemoryCategory::goal, "Tabs here", "use tabs", sess, turn);
  VANTRO_ASSERT_OK(local);
  EXPECT_EQ(local->workspace_id, ws.workspace_id);

  auto changed =
      host.update(global->memory_id, MemoryCategory::correction, "Tabs, width 4", "tabs for indentation", sess, turn);
  VANTRO_ASSERT_OK(changed);
  EXPECT_EQ(changed->category, MemoryCategory::correction);

  // A quote from the assistant fails before the store is asked, even for a fact that does not exist.
  auto refused = host.remove(common::MemoryId::generate(), "you like spaces", sess, turn);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kQuoteNotFromUser);

  auto removed = host.remove(global->memory_id, "always use tabs", sess, turn);
  VANTRO_ASSERT_OK(removed);
  EXPECT_EQ(removed->status, store::MemoryStatus::removed);
  auto again = host.get(global->memory_id);
  VANTRO_ASSERT_OK(again);
  EXPECT_EQ(again->status, store::MemoryStatus::removed);

  // The store's own refusals come back as its text.
  auto stale = host.update(global->memory_id, MemoryCategory::goal, "x y", "always use tabs", sess, turn);
  ASSERT_FALSE(stale);
  EXPECT_NE(stale.error().find("cannot update removed memory"), std::string::npos) << stale.error();
}

// The model is told when its removal changed nothing, and no fact grows past what the prompt can show,
// through the tool or through the engine interface; a refusal stores nothing.
TEST_F(MemoryHostTest, ARemovedFactIsNotRemovedAgainAndAFactHasALengthLimit) {
  auto fact = host.add(MemoryScope::global, MemoryCategory::preference, "Uses tabs", "always use tabs", sess, turn);
  VANTRO_ASSERT_OK(fact);
  VANTRO_ASSERT_OK(host.remove(fact->memory_id, "always use tabs", sess, turn));
  const std::int64_t events = count("SELECT COUNT(*) FROM memory_events");
  auto again = host.remove(fact->memory_id, "always use tabs", sess, turn);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "memory " + fact->memory_id.to_string() + " is already removed");
  EXPECT_EQ(count("SELECT COUNT(*) FROM memory_events"), events);

  const std::string too_long = "tabs " + std::string(4000, 'x');
  const std::string refusal = "memory fact must be at most 2000 characters";
  auto kept = host.add(MemoryScope::global, MemoryCategory::goal, "Short and sweet", "use tabs", sess, turn);
  VANTRO_ASSERT_OK(kept);
  const std::int64_t before = memories();
  auto added = host.add(MemoryScope::global, MemoryCategory::goal, too_long, "use tabs", sess, turn);
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error(), refusal);
  auto updated = host.update(kept->memory_id, MemoryCategory::goal, too_long, "use tabs", sess, turn);
  ASSERT_FALSE(updated);
  EXPECT_EQ(updated.error(), refusal);

  MemoryService service(std::shared_ptr<const state::StateDb>(&db, [](const state::StateDb*) {}));
  auto api_added = service.memory_add(api::MemoryAddReq{.fact = too_long, .source_quote = "use tabs"});
  ASSERT_FALSE(api_added);
  EXPECT_EQ(api_added.error().message.fallback, refusal);
  auto api_updated = service.memory_update(
      api::MemoryEditReq{.memory_id = kept->memory_id, .fact = too_long, .source_quote = "use tabs"});
  ASSERT_FALSE(api_updated);
  EXPECT_EQ(memories(), before);
  EXPECT_EQ(vantro::testing::must(host.get(kept->memory_id)).fact, "Short and sweet");
}

// A malformed request through the engine interface is the caller's mistake, answered with the reason.
TEST_F(MemoryHostTest, MalformedRequestsOfTheInterfaceAreInvalidArgumentsWithTheReason) {
  MemoryService service(std::shared_ptr<const state::StateDb>(&db, [](const state::StateDb*) {}));
  const auto fact =
      vantro::testing::must(service.memory_add(api::MemoryAddReq{.fact = "Uses tabs", .source_quote = "use tabs"}));
  struct Case {
    const char* what;
    Reply<store::MemoryRecord> reply;
    const char* reason;
  } cases[] = {
      {"blank fact", service.memory_add(api::MemoryAddReq{.fact = " \t", .source_quote = "use tabs"}),
       "memory fact must not be empty"},
      {"short quote", service.memory_add(api::MemoryAddReq{.fact = "Tabs", .source_quote = " x "}),
       "source_quote must contain at least 2 characters"},
      {"workspace scope without its id",
       service.memory_add(
           api::MemoryAddReq{.scope = MemoryScope::workspace, .fact = "Tabs", .source_quote = "use tabs"}),
       "workspace memory requires workspace_id"},
      {"global scope with a workspace",
       service.memory_add(api::MemoryAddReq{.workspace_id = ws.workspace_id, .fact = "Tabs", .source_quote = "ok"}),
       "global memory must not have workspace_id"},
      {"half a source",
       service.memory_add(api::MemoryAddReq{.fact = "Tabs", .source_quote = "use tabs", .source_session_id = sess}),
       "memory source_session_id and source_turn_id must be supplied together"},
      {"blank edit",
       service.memory_update(api::MemoryEditReq{.memory_id = fact.memory_id, .fact = "", .source_quote = "ok"}),
       "memory fact must not be empty"},
      {"half a removal source",
       service.memory_remove(api::MemoryRemoveReq{.memory_id = fact.memory_id, .source_turn_id = turn}),
       "memory source_session_id and source_turn_id must be supplied together"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.reply);
    EXPECT_EQ(c.reply.error().code, "engine_invalid_argument");
    EXPECT_EQ(c.reply.error().message.fallback, c.reason);
  }
  auto listed = service.memory_list(api::MemoryListReq{.scope = MemoryScope::workspace});
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().code, "engine_invalid_argument");
  auto undone = service.memory_undo(api::MemoryUndoReq{.scope = MemoryScope::workspace});
  ASSERT_FALSE(undone);
  EXPECT_EQ(undone.error().code, "engine_invalid_argument");
  EXPECT_EQ(memories(), 1);
  // A removed fact comes back by undo only; editing one (another window removed it) is refused as well.
  vantro::testing::must(service.memory_remove(api::MemoryRemoveReq{.memory_id = fact.memory_id}));
  auto edited = service.memory_update(
      api::MemoryEditReq{.memory_id = fact.memory_id, .fact = "Uses spaces", .source_quote = "use spaces"});
  ASSERT_FALSE(edited);
  EXPECT_EQ(edited.error().code, "engine_invalid_argument");
  EXPECT_EQ(edited.error().message.fallback, "cannot update removed memory " + fact.memory_id.to_string());
}

TEST_F(MemoryHostTest, WorkspaceScopeOfAGoneSessionFailsWithTheStoreText) {
  sql("PRAGMA foreign_keys = OFF; DELETE FROM session WHERE session_id = '" + sess.to_string() + "'");
  auto added = host.add(MemoryScope::workspace, MemoryCategory::goal, "Tabs", "always use tabs", sess, turn);
  ASSERT_FALSE(added);
  EXPECT_NE(added.error(), kQuoteNotFromUser);
  EXPECT_EQ(memories(), 0);
  auto missing = host.get(common::MemoryId::generate());
  EXPECT_FALSE(missing);
}

TEST_F(MemoryHostTest, FactsOfAnotherWorkspaceAreOutOfReach) {
  const auto other_ws = workspace("other");
  auto theirs = db.memory_add(store::NewMemory{.scope = MemoryScope::workspace,
                                               .workspace_id = other_ws.workspace_id,
                                               .category = MemoryCategory::goal,
                                               .fact = "Deploy on Fridays",
                                               .source_quote = "deploy on fridays"});
  VANTRO_ASSERT_OK(theirs);
  const std::string refusal = "memory " + theirs->memory_id.to_string() + " belongs to another workspace";
  auto changed = host.update(theirs->memory_id, MemoryCategory::goal, "Never deploy", "always use tabs", sess, turn);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error(), refusal);
  auto removed = host.remove(theirs->memory_id, "always use tabs", sess, turn);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(), refusal);
  auto still = host.get(theirs->memory_id);
  VANTRO_ASSERT_OK(still);
  EXPECT_EQ(still->fact, "Deploy on Fridays");
  EXPECT_EQ(still->status, store::MemoryStatus::active);
}

}  // namespace
}  // namespace vantro::engine
