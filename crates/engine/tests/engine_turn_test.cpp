// Whole turns through the engine interface of a started engine on a temporary home, against a loopback
// chat-completions server: a tool call the user is asked about and answers, cancellation mid-stream and
// mid-tool, steering while a turn runs, rewind and fork; the session operations around a running turn.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <thread>

#include <vantro/testing/chat_server.hpp>
#include "vantro/common/child_process.hpp"
#include "engine_turn_fixture.hpp"
#include "vantro/engine/bootstrap.hpp"
#include "vantro/engine/dispatcher.hpp"
#include "vantro/permissions/interactions.hpp"
#include "vantro/store/session.hpp"
#include "vantro/testing/expected.hpp"
#include "vantro/testing/scoped_env.hpp"
#include "vantro/testing/temp_dir.hpp"

namespace vantro::engine {
namespace {

namespace fs = std::filesystem;
namespace mp = transcript::message_part;
namespace sse = vantro::testing::chat_sse;
using vantro::testing::must;
using Reply_ = vantro::testing::ScriptedChatServer::Reply;

class EngineTurnTest : public test::EngineTurnFixture {
 protected:
  EngineTurnTest() : EngineTurnFixture("{tier: main, pricing: {input_per_m: 10000, output_per_m: 0}}") {}
};

TEST_F(EngineTurnTest, AToolCallTheUserAllowsRunsAndTheTranscriptAndEventsFollow) {
  ASSERT_TRUE(assembly);
  chat.push(sse::call("call-1", "shell", R"({"command":"echo hi-from-shell"})"));
  chat.push(sse::answer("the shell said hi"));
  const auto turn = submit("r1", "say hi through the shell");
  auto waiting = wait_for(turn, [](const api::TurnState& s) { return s.phase != api::TurnPhase::running; });
  ASSERT_EQ(waiting.phase, api::TurnPhase::awaiting_input);
  ASSERT_TRUE(waiting.pending_interaction);
  ASSERT_TRUE(engine().control(
      api::command::AnswerInteraction{waiting.pending_interaction->interaction_id,
                                      transcript::InteractionDecision{transcript::interaction_decision::Allow{}}}));

  auto state = ended(turn);
  EXPECT_EQ(state.status, agent::TurnStatus{agent::turn_status::Completed{}});
  EXPECT_EQ(state.stats.rounds, 2u);
  EXPECT_EQ(state.stats.interactions, 1u);
  const auto bodies = chat.bodies();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_NE(bodies[1].find("hi-from-shell"), std::string::npos);
  EXPECT_EQ(count("SELECT COUNT(*) FROM session_entry WHERE data LIKE '%the shell said hi%'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM session_entry WHERE kind = 'interaction_response'"), 1);
  // The command's few bytes of output are a row of state.db, made durable by the round's own sync.
  EXPECT_GE(count("SELECT COUNT(*) FROM small_object WHERE length(bytes) > 0"), 1);

  const auto seen = events(turn);
  ASSERT_GE(seen.size(), 4u);
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].seq, i + 1);
  EXPECT_TRUE(std::holds_alternative<agent::payload::TurnStart>(seen.front().payload));
  EXPECT_TRUE(std::holds_alternative<agent::payload::TurnEnd>(seen.back().payload));
}

// The child of a foreground sub-agent asks in the parent's turn: the user sees and answers it there.
TEST_F(EngineTurnTest, AForegroundSubAgentsQuestionIsAnsweredThroughTheParentTurn) {
  ASSERT_TRUE(assembly);
  chat.push(sse::call("a1", "create_agent", R"({"agent":"general","task":"greet through the shell"})"));
  chat.push(sse::call("c1", "shell", R"({"command":"echo from-the-child"})"));
  chat.push(sse::answer("the child greeted"));
  chat.push(sse::answer("delegated and done"));
  const auto turn = submit("r1", "delegate a greeting");
  // Either the parent shows the question or the child has stored it and the parent does not.
  auto waiting = wait_for(turn, [&](const api::TurnState& s) {
    return s.phase != api::TurnPhase::running ||
           count("SELECT COUNT(*) FROM session_entry WHERE kind = 'interaction_request'") > 0;
  });
  waiting = must(engine().turn_state(turn));
  ASSERT_EQ(waiting.phase, api::TurnPhase::awaiting_input);
  ASSERT_TRUE(waiting.pending_interaction);
  const auto* question = std::get_if<transcript::interaction_body::Permission>(&waiting.pending_interaction->body);
  ASSERT_TRUE(question);
  EXPECT_EQ(question->tool, "shell");
  // A grant wider than the question offered is refused, and the question still waits for its answer.
  const std::string id = waiting.pending_interaction->interaction_id;
  const auto& offered = question->offered_scopes;
  const std::array wide{transcript::GrantScope::Session, transcript::GrantScope::Workspace,
                        transcript::GrantScope::Global};
  auto unoffered = std::ranges::find_if(
      wide, [&](transcript::GrantScope scope) { return std::ranges::find(offered, scope) == offered.end(); });
  ASSERT_NE(unoffered, wide.end());
  auto wider = engine().control(api::command::AnswerInteraction{
      id, transcript::InteractionDecision{transcript::interaction_decision::Allow{.scope = *unoffered}}});
  ASSERT_FALSE(wider);
  EXPECT_EQ(wider.error().code, "engine_invalid_argument");
  ASSERT_TRUE(engine().control(
      api::command::AnswerInteraction{id, transcript::InteractionDecision{transcript::interaction_decision::Allow{}}}));
  auto again = engine().control(
      api::command::AnswerInteraction{id, transcript::InteractionDecision{transcript::interaction_decision::Allow{}}});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, "resource_not_found");

  EXPECT_EQ(ended(turn).status, agent::TurnStatus{agent::turn_status::Completed{}});
  const auto bodies = chat.bodies();
  ASSERT_EQ(bodies.size(), 4u);
  EXPECT_NE(bodies[2].find("from-the-child"), std::string::npos) << bodies[2];
  EXPECT_NE(bodies[3].find("the child greeted"), std::string::npos) << bodies[3];
  EXPECT_EQ(count("SELECT COUNT(*) FROM session_entry WHERE kind = 'interaction_response'"), 1);
  EXPECT_FALSE(must(assembly->db->session_lock_get(session_id)));
}

// A waiting question whose stored entry no longer reads is still shown, and only a refusal answers it.
TEST_F(EngineTurnTest, AnUnreadableQuestionIsShownAndCanOnlyBeRefused) {
  ASSERT_TRUE(assembly);
  chat.push(sse::call("call-1", "shell", R"({"command":"echo unread"})"));
  chat.push(sse::answer("refused, fine"));
  const auto turn = submit("r1", "run it");
  auto waiting = wait_for(turn, [](const api::TurnState& s) { return s.phase == api::TurnPhase::awaiting_input; });
  ASSERT_TRUE(assembly->db->with([](auto& conn, auto&) {
    return conn.execute_batch("UPDATE session_entry SET data = '{\"body\":7}' WHERE kind = 'interaction_request'");
  }));
  // The stored entry shows the question before its asker has marked it announced; the stand-in follows then.
  auto unread = wait_for(turn, [](const api::TurnState& s) { return s.phase == api::TurnPhase::awaiting_input; });
  ASSERT_TRUE(unread.pending_interaction);
  EXPECT_EQ(unread.pending_interaction->interaction_id, waiting.pending_interaction->interaction_id);
  const auto* shown = std::get_if<transcript::interaction_body::Permission>(&unread.pending_interaction->body);
  ASSERT_TRUE(shown);
  EXPECT_TRUE(shown->offered_scopes.empty());
  EXPECT_TRUE(shown->reason.starts_with("这个问题存下的内容读不出来（")) << shown->reason;
  const std::string id = unread.pending_interaction->interaction_id;
  auto allowed = engine().control(
      api::command::AnswerInteraction{id, transcript::InteractionDecision{transcript::interaction_decision::Allow{}}});
  ASSERT_FALSE(allowed);
  EXPECT_EQ(allowed.error().code, "engine_invalid_argument");
  ASSERT_TRUE(engine().control(
      api::command::AnswerInteraction{id, transcript::InteractionDecision{transcript::interaction_decision::Deny{}}}));
  EXPECT_EQ(ended(turn).status, agent::TurnStatus{agent::turn_status::Completed{}});
  EXPECT_EQ(count("SELECT COUNT(*) FROM session_entry WHERE data LIKE '%unread%' AND kind = 'tool_call'"), 1);
}

// A question too long to keep inline in its entry (its data goes to a payload object) is shown all the same.
TEST_F(EngineTurnTest, ALongQuestionIsShownFromItsPayload) {
  ASSERT_TRUE(assembly);
  const std::string question = "Which one? " + std::string(9000, 'q');
  chat.push(sse::call("q1", "ask_user", R"({"question":")" + question + R"("})"));
  chat.push(sse::answer("thanks"));
  const auto turn = submit("r1", "ask me something long");
  auto waiting = wait_for(turn, [&](const api::TurnState& s) {
    return s.phase != api::TurnPhase::running ||
           count("SELECT COUNT(*) FROM session_entry WHERE kind = 'interaction_request'") > 0;
  });
  waiting = must(engine().turn_state(turn));
  ASSERT_TRUE(waiting.pending_interaction);
  const auto* form = std::get_if<common::Form>(&waiting.pending_interaction->body);
  ASSERT_TRUE(form);
  const std::string shown =
      form->title + form->message.value_or("") + (form->fields.empty() ? std::string() : form->fields[0].label);
  EXPECT_NE(shown.find(question), std::string::npos) << shown.substr(0, 200);
  common::FormAnswer answer;
  answer.values["answer"] = common::FieldValue{common::FieldValue::Text{"blue"}};
  ASSERT_TRUE(engine().control(api::command::AnswerInteraction{waiting.pending_interaction->interaction_id,
                                                               transcript::InteractionDecision{answer}}));
  EXPECT_EQ(ended(turn).status, agent::TurnStatus{agent::turn_status::Completed{}});
}

// Opening a workspace snapshots it; how that goes is on the hub's checkpoint board.
TEST_F(EngineTurnTest, AWorkspaceOpenSnapshotReportsOnTheCheckpointBoard) {
  ASSERT_TRUE(assembly);
  std::ofstream(root / "a.txt") << "a";
  auto feed = engine().hub()->subscribe_checkpoint_statuses();
  VANTRO_ASSERT_OK(engine().workspace_resolve(root.string(), "", std::nullopt));
  namespace ss = checkpoint::snapshot_status;
  for (;;) {
    auto got = feed.try_recv();
    if (got.status == common::RecvStatus::empty) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    ASSERT_TRUE(got.item);
    const auto& status = got.item->status;
    if (std::holds_alternative<ss::Started>(status) || std::holds_alternative<ss::Progress>(status)) continue;
    EXPECT_TRUE(std::holds_alternative<ss::Ready>(status)) << status.index();
    break;
  }
  const auto board = engine().hub()->checkpoint_statuses();
  ASSERT_EQ(board.size(), 1u);
  EXPECT_NE(board[0].label.find(root.string()), std::string::npos) << board[0].label;
}

// The shadow repository can no longer store objects: the turn still completes, and says that its snapshots
// were not taken, so that undo is not offered for it. (A turn that runs no tool ends before its snapshots are
// taken, and has nothing to undo: their failure is only logged.)
TEST_F(EngineTurnTest, ATurnWhoseSnapshotsFailSaysUndoIsNotAvailable) {
  ASSERT_TRUE(assembly);
  chat.push(sse::answer("first answer"));
  EXPECT_EQ(ended(submit("r1", "first")).status, agent::TurnStatus{agent::turn_status::Completed{}});
  const auto row = must(assembly->db->session_get(session_id));
  const fs::path objects = home / "data" / "workspaces" / row.workspace_id.to_string() / "checkpoints.git" / "objects";
  ASSERT_TRUE(fs::is_directory(objects));
  fs::remove_all(objects);
  std::ofstream(objects) << "not a folder";
  std::ofstream(root / "new.txt") << "a change to snapshot";

  chat.push(sse::call("load", "load_tool", R"({"names":["calculator"]})"));
  chat.push(sse::answer("second answer"));
  const auto turn = submit("r2", "second");
  EXPECT_EQ(ended(turn).status, agent::TurnStatus{agent::turn_status::Completed{}});
  const auto failures = notices(turn, "checkpoint_failed");
  ASSERT_FALSE(failures.empty());
  EXPECT_NE(failures.back().find("undo is not available"), std::string::npos) << failures.back();
}

// The shadow repository cannot even be made: the turn runs, and says it has no undo.
TEST_F(EngineTurnTest, ATurnWhoseSnapshotRepositoryCannotBeOpenedSaysUndoIsNotAvailable) {
  ASSERT_TRUE(assembly);
  const auto row = must(assembly->db->session_get(session_id));
  const fs::path repo = home / "data" / "workspaces" / row.workspace_id.to_string() / "checkpoints.git";
  fs::create_directories(repo.parent_path());
  std::ofstream(repo) << "not a repository";
  chat.push(sse::answer("answered anyway"));
  const auto turn = submit("r1", "first");
  EXPECT_EQ(ended(turn).status, agent::TurnStatus{agent::turn_status::Completed{}});
  const auto failures = notices(turn, "checkpoint_failed");
  ASSERT_FALSE(failures.empty());
  EXPECT_NE(failures.back().find("cannot be opened"), std::string::npos) << failures.back();
}

TEST_F(EngineTurnTest, TheCalculatorAnswersWithItsDisplay) {
  ASSERT_TRUE(assembly);
  chat.push(sse::call("load", "load_tool", R"({"names":["calculator"]})"));
  chat.push(sse::tool_call(0, "c1", "calculator", R"({"operation":"evaluate","expression":"sqrt(2)^2 + pi"})") +
            sse::tool_call(1, "c2", "calculator", R"({"operation":"derivative","expression":"x^3 + 2*x","at":2})") +
            sse::tool_call(2, "c3", "calculator", R"({"operation":"t_test_one_sample","values":[1,2,3,4,5],"mu":3})") +
            sse::finish("tool_calls") + sse::usage(100, 10) + sse::done());
  chat.push(sse::answer("all three computed"));
  const auto turn = submit("r1", "compute three things");
  EXPECT_EQ(ended(turn).status, agent::TurnStatus{agent::turn_status::Completed{}});
  const auto bodies = chat.bodies();
  ASSERT_EQ(bodies.size(), 3u);
  // The model reads each answer as indented JSON.
  EXPECT_NE(bodies[2].find(R"(\"symbolic_derivative\": \"3 * x^2 + 2\")"), std::string::npos) << bodies[2];
  EXPECT_NE(bodies[2].find(R"(\"test\": \"one-sample t-test\")"), std::string::npos);
  // The user sees each answer's display with its LaTeX lines.
  std::vector<std::string> headlines, first_latex;
  for (const auto& event : events(turn)) {
    const auto* end = std::get_if<agent::payload::ToolExecEnd>(&event.payload);
    if (end == nullptr || end->display.empty()) continue;
    const auto* text = std::get_if<transcript::tool_display::Text>(&end->display.front());
    if (text == nullptr || text->math.empty()) continue;
    headlines.push_back(text->text.substr(0, text->text.find('\n')));
    first_latex.push_back(text->math.front().latex);
  }
  std::sort(headlines.begin(), headlines.end());
  std::sort(first_latex.begin(), first_latex.end());
  EXPECT_EQ(headlines,
            (std::vector<std::string>{"f'(2) = 14", "sqrt(2)^2 + pi = 5.141592653589793", "t = 0, df = 4, p = 1"}));
  EXPECT_EQ(first_latex, (std::vector<std::string>{"\\sqrt{2}^{2} + \\pi = 5.141592653589793", "f'(2) = 14",
                                                   "t = 0, \\quad \\mathrm{df} = 4, \\quad p = 1"}));
}

TEST_F(EngineTurnTest, WebFetchAndTimeAnswerThroughTheEngine) {
  ASSERT_TRUE(assembly);
  // The chat server is on this machine, which web_fetch never reaches.
  const std::string local = chat.base_url();
  chat.push(sse::tool_call(0, "f1", "web_fetch", R"({"url":")" + local + R"("})") +
            sse::tool_call(1, "t1", "time",
                           R"({"operation":"convert","timezone":"Asia/Shanghai","datetime":"2026-01-01T00:00:00Z"})") +
            sse::finish("tool_calls") + sse::usage(100, 10) + sse::done());
  chat.push(sse::answer("fetched and converted"));
  const auto turn = submit("r1", "fetch this machine and convert a time");
  EXPECT_EQ(ended(turn).status, agent::TurnStatus{agent::turn_status::Completed{}});
  const auto bodies = chat.bodies();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_NE(bodies[1].find("refused the requested URL " + local + ": 127.0.0.1 is a loopback address"),
            std::string::npos)
      << bodies[1];
  EXPECT_NE(bodies[1].find(R"(\"datetime\":\"2026-01-01T08:00:00+08:00\")"), std::string::npos) << bodies[1];
}

TEST_F(EngineTurnTest, MediaProcessConvertsAGeneratedClipAndAttachesTheOutput) {
  ASSERT_TRUE(assembly);
  auto made = common::run_process(
      {.program = "ffmpeg",
       .args = {"-v", "error", "-f", "lavfi", "-i", "testsrc=duration=1:size=160x120:rate=10", "-f", "lavfi", "-i",
                "sine=duration=1", "-pix_fmt", "yuv420p", "-shortest", (root / "clip.mp4").string()}});
  ASSERT_TRUE(made && made->status.success()) << (made ? made->err.bytes : made.error().message());
  ASSERT_TRUE(assembly->db->extension_group_set_enabled("media", true));
  chat.push(sse::call("load", "load_tool", R"({"names":["media_process"]})"));
  chat.push(sse::call("m1", "media_process", R"({"operation":"convert","input":"clip.mp4","output":"out/clip.mkv"})"));
  // No path rule decides a media write, so the reviewer model is asked before it runs.
  chat.push(sse::answer(R"({"should_block":false,"reason":"converts a clip inside the workspace"})"));
  chat.push(sse::answer("converted"));
  const auto turn = submit("r1", "convert the clip to mkv");
  auto waiting = wait_for(turn, [](const api::TurnState& s) { return s.phase != api::TurnPhase::running; });
  if (waiting.phase == api::TurnPhase::awaiting_input && waiting.pending_interaction) {
    ASSERT_TRUE(engine().control(
        api::command::AnswerInteraction{waiting.pending_interaction->interaction_id,
                                        transcript::InteractionDecision{transcript::interaction_decision::Allow{}}}));
  }
  EXPECT_EQ(ended(turn).status, agent::TurnStatus{agent::turn_status::Completed{}});
  EXPECT_TRUE(fs::is_regular_file(root / "out" / "clip.mkv"));
  const auto bodies = chat.bodies();
  ASSERT_EQ(bodies.size(), 4u);
  EXPECT_NE(bodies[2].find("should_block"), std::string::npos) << bodies[2];
  EXPECT_NE(bodies[3].find("Created " + (root / "out" / "clip.mkv").string()), std::string::npos) << bodies[3];
  EXPECT_NE(bodies[3].find("[file: clip.mkv (video/x-matroska, "), std::string::npos) << bodies[3];
  bool attached = false;
  for (const auto& event : events(turn)) {
    const auto* end = std::get_if<agent::payload::ToolExecEnd>(&event.payload);
    attached |= end != nullptr && !end->display.empty();
  }
  EXPECT_TRUE(attached);
}

TEST_F(EngineTurnTest, DataAnalyzeProfilesAndChartsAWorkspaceCsv) {
  ASSERT_TRUE(assembly);
  std::ofstream(root / "sales.csv") << "region,amount\nnorth,10\nsouth,4\nnorth,6\n";
  chat.push(sse::call("load", "load_tool", R"({"names":["data_analyze"]})"));
  chat.push(sse::tool_call(0, "d1", "data_analyze", R"({"operation":"profile","path":"sales.csv"})") +
            sse::tool_call(1, "d2", "data_analyze",
                           R"({"operation":"chart","path":"sales.csv","group_by":["region"],)"
                           R"("aggregations":[{"function":"sum","column":"amount","as":"total"}],)"
                           R"("chart":{"type":"bar","x":"region","y":"total"}})") +
            sse::finish("tool_calls") + sse::usage(100, 10) + sse::done());
  chat.push(sse::answer("north leads"));
  const auto turn = submit("r1", "profile and chart sales.csv");
  EXPECT_EQ(ended(turn).status, agent::TurnStatus{agent::turn_status::Completed{}});
  const auto bodies = chat.bodies();
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_NE(bodies[2].find(R"(\"operation\": \"profile\")"), std::string::npos) << bodies[2];
  EXPECT_NE(bodies[2].find(R"(\"median\": 6.0)"), std::string::npos) << bodies[2];
  EXPECT_NE(bodies[2].find("data-chart.svg"), std::string::npos) << bodies[2];
  std::size_t charts = 0;
  for (const auto& event : events(turn)) {
    const auto* end = std::get_if<agent::payload::ToolExecEnd>(&event.payload);
    if (end == nullptr) continue;
    for (const auto& display : end->display) {
      const auto* file = std::get_if<transcript::tool_display::File>(&display);
      if (file != nullptr && file->mime == "image/svg+xml") ++charts;
    }
  }
  EXPECT_EQ(charts, 1u);
}

TEST_F(EngineTurnTest, CancelStopsATurnMidStreamAndMidTool) {
  ASSERT_TRUE(assembly);
  chat.push(Reply_{200, sse::text("half an answer"), true});
  const auto streaming = submit("r1", "talk slowly");
  while (!chat.holding()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(engine().control(api::command::CancelTurn{streaming.to_string()}));
  EXPECT_EQ(ended(streaming).status, agent::TurnStatus{agent::turn_status::Cancelled{}});

  // Waiting for the user's answer is part of the tool call.
  chat.push(sse::call("call-2", "shell", R"({"command":"echo never"})"));
  const auto asking = submit("r2", "run it");
  wait_for(asking, [](const api::TurnState& s) { return s.phase == api::TurnPhase::awaiting_input; });
  ASSERT_TRUE(engine().control(api::command::CancelTurn{asking.to_string()}));
  EXPECT_EQ(ended(asking).status, agent::TurnStatus{agent::turn_status::Cancelled{}});
  EXPECT_TRUE(assembly->interactions->pending(session_id).empty());
  EXPECT_FALSE(must(assembly->db->session_lock_get(session_id)));
}

TEST_F(EngineTurnTest, SteeringJoinsTheRunningTurnThenRewindAndForkWorkOnTheResult) {
  ASSERT_TRUE(assembly);
  chat.push(sse::call("call-3", "shell", R"({"command":"echo steer"})"));
  chat.push(sse::answer("took the steer"));
  const auto turn = submit("r1", "first");
  auto waiting = wait_for(turn, [](const api::TurnState& s) { return s.phase == api::TurnPhase::awaiting_input; });
  auto steer = engine().submit(
      api::Submission{"c", session_id.to_string(), "r2", {mp::Text{"also this please"}}, api::Delivery::steer});
  ASSERT_TRUE(steer);
  EXPECT_FALSE(std::get<api::submit_ack::Accepted>(*steer).started_turn_id);
  ASSERT_TRUE(engine().control(
      api::command::AnswerInteraction{waiting.pending_interaction->interaction_id,
                                      transcript::InteractionDecision{transcript::interaction_decision::Allow{}}}));
  EXPECT_EQ(ended(turn).status, agent::TurnStatus{agent::turn_status::Completed{}});
  // The steer went into the second request of the same turn.
  EXPECT_NE(chat.bodies().back().find("also this please"), std::string::npos);
  EXPECT_EQ(count("SELECT COUNT(*) FROM mailbox"), 0);
  EXPECT_EQ(count("SELECT COUNT(DISTINCT turn_seq) FROM session_entry"), 1);

  ASSERT_TRUE(engine().control(api::command::Fork{session_id.to_string(), 1}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM session"), 2);
  ASSERT_TRUE(engine().control(api::command::Rewind{session_id.to_string(), 0}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM session_entry WHERE session_id = '" + session_id.to_string() + "'"), 0);
  EXPECT_GT(count("SELECT COUNT(*) FROM session_entry"), 0);
}

TEST_F(EngineTurnTest, SessionOperationsAnswerThroughTheEngineAndSeeTheRunningTurn) {
  ASSERT_TRUE(assembly);
  const api::WorkspaceSelector workspace = api::workspace_selector::Path{root.string()};
  auto created = must(engine().session_open({.workspace = workspace}));
  EXPECT_NE(created.session.session_id, session_id);
  EXPECT_FALSE(created.turn);

  chat.push(sse::call("call-4", "shell", R"({"command":"echo needle"})"));
  const auto turn = submit("r1", "find the needle in the haystack");
  wait_for(turn, [](const api::TurnState& s) { return s.phase == api::TurnPhase::awaiting_input; });
  auto opened = must(engine().session_open({.workspace = workspace, .session_id = session_id}));
  ASSERT_TRUE(opened.turn);
  EXPECT_EQ(opened.turn->turn_id, turn);
  EXPECT_TRUE(opened.turn->pending_interaction);
  // The running turn would go on writing into a deleted session.
  auto busy = engine().session_delete(session_id);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().code, "session_busy");
  ASSERT_TRUE(engine().control(api::command::CancelTurn{turn.to_string()}));
  ended(turn);

  auto hits = must(engine().session_search({.query = "NEEDLE"}));
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].session.session_id, session_id);
  EXPECT_EQ(hits[0].kind, api::TranscriptEntryKind::user);
  EXPECT_TRUE(must(engine().session_search({.query = "needle", .limit = 0})).empty());
  auto page = must(engine().session_transcript({.session_id = session_id}));
  EXPECT_EQ(page.total, 1u);
  EXPECT_FALSE(page.items.empty());

  EXPECT_EQ(must(engine().session_rename({session_id, "  haystack  "})).title, "haystack");
  EXPECT_EQ(must(engine().session_set_model(session_id, "loop:m1")).model_ref, "loop:m1");
  EXPECT_EQ(engine().session_set_model(session_id, "loop:nope").error().code, "session_model_unknown");
  EXPECT_FALSE(must(engine().session_set_model(session_id, "")).model_ref);
  auto listed = must(engine().session_list({.workspace = workspace})).items;
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].session_id, session_id);
  EXPECT_EQ(listed[0].title, "haystack");

  ASSERT_TRUE(engine().session_delete(session_id));
  EXPECT_TRUE(events(turn).empty());
  EXPECT_EQ(engine().session_open({.workspace = workspace, .session_id = session_id}).error().category,
            transcript::ErrorCategory::NotFound);
  EXPECT_EQ(must(engine().session_list({.workspace = workspace})).items.size(), 1u);
}

// With the model's prices each round of 100 input tokens costs 1 USD.
TEST_F(EngineTurnTest, ATurnStopsAtTheBudgetOfThePolicyFilesAndSaysWhy) {
  ASSERT_TRUE(assembly);
  std::ofstream(home / "config" / "policy.yaml", std::ios::app)
      << "budget:\n  per_turn: 5\n  on_exceeded: warn\n  window: {amount: 10, hours: 24}\n";
  fs::create_directories(root / ".vantro");
  // The project can only tighten: its stop wins over the user's warn, its 0.5 over the user's 5.
  std::ofstream(root / ".vantro" / "policy.yaml") << "budget: {per_turn: 0.5, on_exceeded: stop}\n";
  chat.push(sse::call("load", "load_tool", R"({"names":["calculator"]})"));
  const auto turn = submit("r1", "spend");
  auto state = ended(turn);
  EXPECT_EQ(state.status, agent::TurnStatus{agent::turn_status::LimitReached{}});
  EXPECT_EQ(chat.bodies().size(), 1u);
  const auto seen = events(turn);
  ASSERT_FALSE(seen.empty());
  const auto* end = std::get_if<agent::payload::TurnEnd>(&seen.back().payload);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->reason, "本次提交已花 1.0000 USD，超过预算上限 0.50（policy.yaml 的 budget 分区）");

  // The next turn starts from what the window already holds: 1 USD spent before, 10 allowed.
  std::ofstream(root / ".vantro" / "policy.yaml") << "budget: {window: {amount: 1.5, hours: 1}, on_exceeded: stop}\n";
  chat.push(sse::call("load2", "load_tool", R"({"names":["calculator"]})"));
  const auto second = submit("r2", "spend again");
  EXPECT_EQ(ended(second).status, agent::TurnStatus{agent::turn_status::LimitReached{}});
  const auto second_events = events(second);
  const auto* second_end = std::get_if<agent::payload::TurnEnd>(&second_events.back().payload);
  ASSERT_TRUE(second_end);
  EXPECT_EQ(second_end->reason, "时间窗内已花 2.0000 USD，超过预算上限 1.50（policy.yaml 的 budget 分区）");
}

// "Allow in this session" is kept: the same command later in the session runs without a second question.
TEST_F(EngineTurnTest, ACommandAllowedForTheSessionIsNotAskedAgainInIt) {
  ASSERT_TRUE(assembly);
  // A folder the snapshots leave out: deleting it cannot be undone, so the call is asked about.
  std::filesystem::remove(home / "config" / "policy.yaml");
  const auto fill_build = [&] {
    std::filesystem::create_directories(root / "build");
    std::ofstream(root / "build" / "out.o") << "object";
  };
  std::ofstream(root / ".gitignore") << "build/\n";
  fill_build();
  const std::string command = R"({"command":"rm -rf build"})";
  chat.push(sse::call("call-1", "shell", command));
  chat.push(sse::answer("removed"));
  const auto first = submit("r1", "clean the build");
  auto waiting = wait_for(first, [](const api::TurnState& s) { return s.phase != api::TurnPhase::running; });
  ASSERT_EQ(waiting.phase, api::TurnPhase::awaiting_input);
  ASSERT_TRUE(waiting.pending_interaction);
  const auto* question = std::get_if<transcript::interaction_body::Permission>(&waiting.pending_interaction->body);
  ASSERT_TRUE(question);
  ASSERT_NE(std::ranges::find(question->offered_scopes, transcript::GrantScope::Session),
            question->offered_scopes.end());
  ASSERT_TRUE(engine().control(api::command::AnswerInteraction{
      waiting.pending_interaction->interaction_id,
      transcript::InteractionDecision{
          transcript::interaction_decision::Allow{.scope = transcript::GrantScope::Session}}}));
  ASSERT_EQ(ended(first).status, agent::TurnStatus{agent::turn_status::Completed{}});
  EXPECT_FALSE(std::filesystem::exists(root / "build"));

  fill_build();
  chat.push(sse::call("call-2", "shell", command));
  chat.push(sse::answer("removed again"));
  const auto second = submit("r2", "clean it again");
  auto asked = wait_for(second, [](const api::TurnState& s) { return s.phase != api::TurnPhase::running; });
  EXPECT_EQ(asked.phase, api::TurnPhase::ended) << "the granted command was asked about again";
  if (asked.pending_interaction) {
    ASSERT_TRUE(engine().control(
        api::command::AnswerInteraction{asked.pending_interaction->interaction_id,
                                        transcript::InteractionDecision{transcript::interaction_decision::Allow{}}}));
  }
  const auto state = ended(second);
  EXPECT_EQ(state.status, agent::TurnStatus{agent::turn_status::Completed{}});
  EXPECT_EQ(state.stats.interactions, 0u);
  EXPECT_FALSE(std::filesystem::exists(root / "build"));
}

// A failed turn's prompt is not sent again with the next one: the model sees only what the user retried.
TEST_F(EngineTurnTest, FailedTurnsArePassedOverInTheNextRequest) {
  ASSERT_TRUE(assembly);
  for (const char* text : {"first try", "second try", "third try"}) {
    chat.push(Reply_{400, R"({"error":{"message":"refused"}})"});
    const auto turn = submit(std::string("f-") + text, text);
    ASSERT_EQ(ended(turn).status, agent::TurnStatus{agent::turn_status::Failed{}});
  }
  chat.push(sse::answer("answered the retry"));
  const auto retried = submit("retry", "third try");
  ASSERT_EQ(ended(retried).status, agent::TurnStatus{agent::turn_status::Completed{}});
  chat.push(sse::answer("and the next"));
  const auto next = submit("next", "and now this");
  ASSERT_EQ(ended(next).status, agent::TurnStatus{agent::turn_status::Completed{}});

  const auto bodies = chat.bodies();
  ASSERT_EQ(bodies.size(), 5u);
  const auto times = [](const std::string& body, std::string_view text) {
    std::size_t n = 0;
    for (auto at = body.find(text); at != std::string::npos; at = body.find(text, at + 1)) ++n;
    return n;
  };
  // The retry carries its own prompt once and none of the failed ones.
  EXPECT_EQ(times(bodies[3], "first try"), 0u) << bodies[3];
  EXPECT_EQ(times(bodies[3], "second try"), 0u) << bodies[3];
  EXPECT_EQ(times(bodies[3], "third try"), 1u) << bodies[3];
  // The turn after it sees the answered exchange, still without the failed prompts.
  EXPECT_EQ(times(bodies[4], "first try"), 0u) << bodies[4];
  EXPECT_EQ(times(bodies[4], "third try"), 1u) << bodies[4];
  EXPECT_EQ(times(bodies[4], "answered the retry"), 1u) << bodies[4];
  EXPECT_EQ(times(bodies[4], "and now this"), 1u) << bodies[4];
}

// A turn cancelled before the model said anything goes the same way as a failed one.
TEST_F(EngineTurnTest, ATurnCancelledBeforeAnyAnswerIsPassedOverInTheNextRequest) {
  ASSERT_TRUE(assembly);
  chat.push(Reply_{200, "", true});
  const auto cancelled = submit("c", "never mind this");
  while (!chat.holding()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(engine().control(api::command::CancelTurn{cancelled.to_string()}));
  ASSERT_EQ(ended(cancelled).status, agent::TurnStatus{agent::turn_status::Cancelled{}});
  chat.push(sse::answer("sure"));
  const auto next = submit("n", "something else");
  ASSERT_EQ(ended(next).status, agent::TurnStatus{agent::turn_status::Completed{}});
  const auto bodies = chat.bodies();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[1].find("never mind this"), std::string::npos) << bodies[1];
  EXPECT_NE(bodies[1].find("something else"), std::string::npos) << bodies[1];
}

}  // namespace
}  // namespace vantro::engine
