// Start-up recovery of locks and questions a previous run left: how a question is closed, which ones wait
// for a live turn, and a lock that cannot be released.

#include "vantro/engine/startup_recovery.hpp"

#include "vantro/agent/new_entry.hpp"
#include "vantro/codec/parse.hpp"
#include "vantro/codec/writer.hpp"
#include "vantro/transcript/entry_builders.hpp"
#include "vantro/transcript/interaction.hpp"
#include "vantro/testing/processes.hpp"
#include "vantro/testing/state_fixture.hpp"

namespace vantro::engine {
namespace {

using namespace std::chrono_literals;
using vantro::testing::must;

class StartupRecoveryTest : public state::test_support::DbTest {
 protected:
  StartupRecoveryTest() : ws(workspace()) {}

  common::SessionId new_session() const { return session(ws.workspace_id).session_id; }

  // A confirmation asked in `turn` and never answered.
  void ask(const common::SessionId& sess, const common::TurnId& turn, const std::string& id) const {
    const transcript::InteractionBody body{transcript::interaction_body::Permission{"shell", "ls", "why", {}, {}}};
    const transcript::EntryDraft draft = transcript::interaction_request_data(sess, turn, 1, id, body, std::nullopt);
    auto stored = db.entry_insert(agent::new_entry_from(draft));
    VANTRO_ASSERT_OK(stored);
  }

  common::TurnId lock(const common::SessionId& sess) const {
    const auto turn = common::TurnId::generate();
    auto taken = db.session_lock_acquire(sess, turn, std::nullopt);
    VANTRO_EXPECT_OK(taken);
    return turn;
  }

  std::vector<std::string> answers(const common::SessionId& sess) const {
    return db.with([&](auto& conn, auto& clk) {
      std::vector<std::string> out;
      for (const auto& e : must(store::EntryStore(conn, clk).list_by_kind(sess, store::EntryKind::InteractionResponse)))
        out.push_back(e.data);
      return out;
    });
  }

  store::WorkspaceRow ws;
};

TEST_F(StartupRecoveryTest, AQuestionNobodyWaitsForIsClosedAsCancelledWithItsReason) {
  const auto sess = new_session();
  ask(sess, common::TurnId::generate(), "i1");
  auto counts = startup_recovery(db);
  VANTRO_ASSERT_OK(counts);
  EXPECT_EQ(counts->interactions, 1u);
  EXPECT_EQ(answers(sess),
            std::vector<std::string>{
                R"({"interaction_id":"i1","decision":{"type":"cancelled"},"reason":"interrupted_at_startup"})"});
  VANTRO_ASSERT_OK(startup_recovery(db));
  EXPECT_EQ(answers(sess).size(), 1u);
}

// A live lock means a turn of that session may still wait for the answer, whichever turn asked.
TEST_F(StartupRecoveryTest, QuestionsOfASessionWithALiveLockStayOpen) {
  const auto sess = new_session();
  ask(sess, common::TurnId::generate(), "earlier");
  const auto turn = lock(sess);
  ask(sess, turn, "current");
  auto counts = startup_recovery(db);
  VANTRO_ASSERT_OK(counts);
  EXPECT_EQ(counts->interactions, 0u);
  EXPECT_TRUE(answers(sess).empty());
}

// The first stale lock cannot be deleted: the others are still released, and the question of its turn is
// closed anyway, since nobody beats for that lock any more.
TEST_F(StartupRecoveryTest, ALockThatCannotBeReleasedStopsNothingElse) {
  const auto stuck = new_session();
  const auto freed = new_session();
  const auto stuck_turn = lock(stuck);
  clock->advance(1s);
  lock(freed);
  ask(stuck, stuck_turn, "stuck");
  ask(freed, common::TurnId::generate(), "freed");
  sql("CREATE TRIGGER keep_lock BEFORE DELETE ON session_locks WHEN old.session_id = '" + stuck.to_string() +
      "' BEGIN SELECT RAISE(ABORT, 'locked by the test'); END;");
  clock->advance(61s);
  auto counts = startup_recovery(db);
  VANTRO_ASSERT_OK(counts);
  EXPECT_EQ(counts->locks, 1u);
  EXPECT_EQ(counts->interactions, 2u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM session_locks"), 1);
  EXPECT_EQ(answers(stuck).size(), 1u);
  EXPECT_EQ(answers(freed).size(), 1u);
}

// The process that held the lock was killed seconds ago on this machine: nobody waits, whatever the
// heartbeat says.
TEST_F(StartupRecoveryTest, TheLockOfAHolderThatDiedHereIsReleasedAtOnce) {
  const auto sess = new_session();
  const auto turn = common::TurnId::generate();
  const auto out = vantro::testing::run_in_processes(1, [&](int) {
    auto taken = state::test_support::open_db(dir.path(), clock).session_lock_acquire(sess, turn, "desktop");
    return std::string(taken && std::holds_alternative<store::Acquired>(*taken) ? "acquired" : "error");
  });
  ASSERT_EQ(out[0], "acquired");
  ask(sess, turn, "asked");
  clock->advance(5s);
  auto counts = startup_recovery(db);
  VANTRO_ASSERT_OK(counts);
  EXPECT_EQ(counts->locks, 1u);
  EXPECT_EQ(counts->interactions, 1u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM session_locks"), 0);
}

// The turn a released lock was taken for ends as interrupted, once; a lock whose turn stored nothing leaves
// the session's turns as they are.
TEST_F(StartupRecoveryTest, TheTurnOfAReleasedLockIsStoredAsInterruptedOnce) {
  const auto input = [&](const common::SessionId& sess, const common::TurnId& turn, std::int64_t seq) {
    const transcript::EntryDraft draft{
        sess, turn, seq, transcript::EntryKind::User, codec::parse_json(R"({"type":"text","text":"ask"})").value(), {}};
    VANTRO_ASSERT_OK(db.entry_insert(agent::new_entry_from(draft)));
  };
  const auto ends = [&](const common::SessionId& sess) {
    std::vector<std::string> out;
    for (const auto& e : db.with([&](auto& conn, auto& clk) { return must(store::EntryStore(conn, clk).list(sess)); }))
      if (e.kind == store::EntryKind::Event) out.push_back(std::to_string(e.turn_seq) + " " + e.data);
    return out;
  };
  const auto cut = new_session();
  input(cut, common::TurnId::generate(), 1);
  const auto turn = lock(cut);
  input(cut, turn, 2);
  // A lock whose turn stored nothing, after a turn that ended.
  const auto idle = new_session();
  const auto done = common::TurnId::generate();
  input(idle, done, 1);
  VANTRO_ASSERT_OK(db.entry_insert(agent::new_entry_from(transcript::turn_end_event(idle, done, 1, "completed"))));
  lock(idle);
  // A lock whose turn stored nothing, left by a taker that died before it did: the turn it took over is owed.
  const auto orphan = new_session();
  input(orphan, common::TurnId::generate(), 1);
  lock(orphan);
  clock->advance(61s);
  VANTRO_ASSERT_OK(startup_recovery(db));
  const std::vector<std::string> interrupted{R"(2 {"type":"turn_end","status":"interrupted"})"};
  EXPECT_EQ(ends(cut), interrupted);
  EXPECT_EQ(ends(idle), std::vector<std::string>{R"(1 {"type":"turn_end","status":"completed"})"});
  EXPECT_EQ(ends(orphan), std::vector<std::string>{R"(1 {"type":"turn_end","status":"interrupted"})"});

  VANTRO_ASSERT_OK(db.session_lock_acquire(cut, turn, std::nullopt));
  clock->advance(61s);
  VANTRO_ASSERT_OK(startup_recovery(db));
  EXPECT_EQ(ends(cut), interrupted);
}

}  // namespace
}  // namespace vantro::engine
