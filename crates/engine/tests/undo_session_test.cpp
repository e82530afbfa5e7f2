// Undo, file revert and the turn's changes and diffs through a started engine refuse a turn of another
// session in another folder: its files are never written over, nor shown as, this session's folder.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <vantro/testing/chat_server.hpp>
#include "engine_turn_fixture.hpp"

namespace vantro::engine {
namespace {

namespace fs = std::filesystem;
namespace sse = vantro::testing::chat_sse;
using vantro::testing::must;

class UndoSessionTest : public test::EngineTurnFixture {
 protected:
  // A turn of `session` that runs `command` in the shell, the user allowing it.
  common::TurnId shell_turn(const common::SessionId& session, const std::string& request, const std::string& command) {
    chat.push(sse::call("call-" + request, "shell", R"({"command":")" + command + R"("})"));
    chat.push(sse::answer("done"));
    auto turn = started(engine().submit(api::Submission{
        "c", session.to_string(), request, {transcript::message_part::Text{"write it"}}, api::Delivery::queue}));
    auto waiting = wait_for(turn, [](const api::TurnState& s) { return s.phase != api::TurnPhase::running; });
    EXPECT_EQ(waiting.phase, api::TurnPhase::awaiting_input);
    if (!waiting.pending_interaction) return turn;
    EXPECT_TRUE(engine().control(
        api::command::AnswerInteraction{waiting.pending_interaction->interaction_id,
                                        transcript::InteractionDecision{transcript::interaction_decision::Allow{}}}));
    EXPECT_EQ(ended(turn).status, agent::TurnStatus{agent::turn_status::Completed{}});
    return turn;
  }
  static std::string read(const fs::path& file) {
    std::ostringstream out;
    out << std::ifstream(file).rdbuf();
    return out.str();
  }
};

TEST_F(UndoSessionTest, AnotherSessionsTurnIsRefusedAndNothingIsWritten) {
  ASSERT_TRUE(assembly);
  const fs::path other_root = home / "other";
  fs::create_directories(other_root);
  std::ofstream(root / "b.txt") << "root\n";
  std::ofstream(other_root / "b.txt") << "other before\n";
  const state::StateDb& db = *assembly->db;
  auto other_ws = must(db.workspace_open_path(other_root, std::nullopt, std::nullopt));
  const auto other = must(db.with([&](auto& conn, auto& clock) {
                       return store::SessionStore(conn, clock)
                           .create(store::NewSession{.workspace_id = other_ws.workspace.workspace_id});
                     })).session_id;

  const auto theirs = shell_turn(other, "r-other", "echo other after > b.txt");
  ASSERT_EQ(read(other_root / "b.txt"), "other after\n");

  for (bool force : {false, true}) {
    auto undone = engine().undo({.session_id = session_id, .turn_id = theirs, .force = force});
    ASSERT_FALSE(undone) << "force " << force;
    EXPECT_NE(undone.error().message.fallback.find("属于另一个会话"), std::string::npos)
        << undone.error().message.fallback;
  }
  auto reverted = engine().revert_file({.session_id = session_id, .turn_id = theirs, .path = "b.txt", .force = true});
  ASSERT_FALSE(reverted);
  EXPECT_NE(reverted.error().message.fallback.find("属于另一个会话"), std::string::npos);
  EXPECT_EQ(read(root / "b.txt"), "root\n");
  EXPECT_EQ(read(other_root / "b.txt"), "other after\n");
  // Nor are its changes and diffs shown as this session's, against this folder.
  auto changes = engine().turn_changes(session_id, theirs);
  ASSERT_FALSE(changes) << changes->files.size() << " files";
  EXPECT_NE(changes.error().message.fallback.find("属于另一个会话"), std::string::npos)
      << changes.error().message.fallback;
  auto diff = engine().turn_diff({.session_id = session_id, .turn_id = theirs, .path = "b.txt"});
  ASSERT_FALSE(diff);
  EXPECT_NE(diff.error().message.fallback.find("属于另一个会话"), std::string::npos) << diff.error().message.fallback;
  auto own_changes = engine().turn_changes(other, theirs);
  ASSERT_TRUE(own_changes) << own_changes.error().message.fallback;
  EXPECT_EQ(own_changes->files.size(), 1u);

  // Its own session still undoes it.
  auto own = engine().undo({.session_id = other, .turn_id = theirs, .force = true});
  ASSERT_TRUE(own) << own.error().message.fallback;
  EXPECT_EQ(read(other_root / "b.txt"), "other before\n");
}

}  // namespace
}  // namespace vantro::engine
