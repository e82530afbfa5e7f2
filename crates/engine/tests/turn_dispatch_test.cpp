// The turn dispatcher against a loopback chat-completions server on a real state database.
#include <cstring>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <future>

#include <vantro/testing/chat_server.hpp>
#include <vantro/testing/http_server.hpp>
#include <vantro/testing/processes.hpp>
#include <vantro/testing/state_fixture.hpp>
#include "fake_credentials.hpp"
#include "fake_provider.hpp"
#include "vantro/codec/codec.hpp"
#include "vantro/engine/dispatcher.hpp"
#include "vantro/engine/loop_wiring.hpp"
#include "vantro/engine/router.hpp"
#include "vantro/engine/submission_input.hpp"
#include "vantro/llm/transport.hpp"
#include "vantro/permissions/interactions.hpp"
#include "vantro/store/mailbox.hpp"

namespace vantro::engine {
namespace {

namespace mp = transcript::message_part;
using dispatch::is_blank_part;
using dispatch::name_with_extension;
using dispatch::sanitize_attachment_name;

TEST(SubmissionInput, BlankPartsAndAttachmentNames) {
  EXPECT_TRUE(is_blank_part(mp::Text{" \n\t"}));
  EXPECT_TRUE(is_blank_part(mp::Text{"\u3000"}));
  EXPECT_FALSE(is_blank_part(mp::Text{"x"}));
  EXPECT_TRUE(is_blank_part(mp::Attachment{"sha256:ab", "  ", "text/plain", 1}));
  EXPECT_TRUE(is_blank_part(mp::Attachment{"", "a.txt", "text/plain", 1}));
  EXPECT_TRUE(is_blank_part(mp::File{" "}));
  EXPECT_FALSE(is_blank_part(mp::TaskUpdate{}));

  const std::vector<std::pair<std::string, std::string>> names{
      {"Q3 report (final).xlsx", "Q3_report__final_.xlsx"},
      {"...hidden", "hidden"},
      {"___", "attachment"},
      {"", "attachment"},
      {"报告.txt", ".txt"},
      {std::string(200, 'a'), std::string(180, 'a')},
  };
  for (const auto& [in, out] : names) EXPECT_EQ(sanitize_attachment_name(in), out) << in;

  EXPECT_EQ(name_with_extension("data", "text/csv"), "data.csv");
  EXPECT_EQ(name_with_extension(".profile", "image/png"), ".profile.png");
  EXPECT_EQ(name_with_extension("notes.txt", "image/png"), "notes.txt");
  EXPECT_EQ(name_with_extension("data", "Text/CSV"), "data");
  EXPECT_EQ(name_with_extension("..", "image/png"), "..");
}

using vantro::testing::must;
namespace sse = vantro::testing::chat_sse;

class DispatchTest : public state::test_support::DbTest {
 protected:
  DispatchTest() {
    test_support::use_fake_provider(*snapshot, chat.base_url());
    std::filesystem::create_directories(ws.path);
  }

  std::unique_ptr<Dispatcher> dispatcher(DispatcherOptions options = {},
                                         std::shared_ptr<const WorkspaceDirectory> directory = nullptr) {
    auto services = std::make_shared<agent::RunServices>(db);
    services->objects = std::shared_ptr<const objects::ObjectStore>(&objects, [](const objects::ObjectStore*) {});
    services->interactions = std::make_shared<LoopInteractions>(interactions);
    auto router = std::make_shared<Router>(
        [this] { return snapshot; },
        std::make_shared<test_support::FakeCredentials>(std::map<std::string, std::string>{{"keyring:fake", "key"}}),
        llm::make_curl_transport());
    if (options.attachments_dir.empty()) options.attachments_dir = dir.path() / "attachments";
    if (!directory) directory = workspace_directory(db);
    return std::make_unique<Dispatcher>(services, hub, router, locks, std::move(directory), interactions,
                                        std::move(options));
  }
  api::Submission message(std::string request, std::string text, api::Delivery delivery = api::Delivery::queue) {
    return api::Submission{"client", session_id.to_string(), std::move(request), {mp::Text{std::move(text)}}, delivery};
  }
  std::vector<store::MailboxRow> mailbox() {
    return must(db.with([&](auto& conn, auto& c) { return store::MailboxStore(conn, c).list(session_id); }));
  }
  std::int64_t entries() {
    return count("SELECT COUNT(*) FROM session_entry WHERE session_id = '" + session_id.to_string() + "'");
  }
  std::int64_t turns() {
    return count("SELECT COALESCE(MAX(turn_seq), 0) FROM session_entry WHERE session_id = '" + session_id.to_string() +
                 "'");
  }
  static api::submit_ack::Accepted accepted(const Reply<api::SubmitAck>& ack) {
    EXPECT_TRUE(ack.has_value()) << (ack ? "" : ack.error().message.fallback);
    if (!ack) return {};
    const auto* out = std::get_if<api::submit_ack::Accepted>(&*ack);
    EXPECT_NE(out, nullptr);
    return out ? *out : api::submit_ack::Accepted{};
  }
  std::string rejection(const Reply<api::SubmitAck>& ack) {
    if (!ack) return "error: " + ack.error().code;
    const auto* out = std::get_if<api::submit_ack::Rejected>(&*ack);
    return out ? out->reason : "not rejected";
  }
  // The buffered events of one turn of the session, oldest first.
  std::vector<agent::StreamEvent> turn_events(const std::string& turn_id) {
    std::vector<agent::StreamEvent> out;
    for (const auto& e : hub->subscribe_session_since(session_id.to_string(), 0).replay)
      if (e.event->event.turn_id == turn_id) out.push_back(e.event->event);
    return out;
  }
  template <class P>
  static bool is(const agent::StreamEvent& event) {
    return std::holds_alternative<P>(event.payload);
  }

  vantro::testing::ScriptedChatServer chat;
  std::shared_ptr<ConfigSnapshot> snapshot = std::make_shared<ConfigSnapshot>();
  std::shared_ptr<Hub> hub = std::make_shared<Hub>();
  std::shared_ptr<permissions::InteractionRegistry> interactions =
      std::make_shared<permissions::InteractionRegistry>([](const permissions::InteractionNotice&) {});
  std::shared_ptr<const SessionLock> locks = std::make_shared<const SessionLock>(db, "test");
  NoticeFeeds notice_feeds = hub->subscribe_notices();
  std::vector<StateNotice> notices_seen;
  // The notices published so far, oldest first.
  const std::vector<StateNotice>& notices() {
    for (auto got = notice_feeds.notices.try_recv(); got.item; got = notice_feeds.notices.try_recv())
      notices_seen.push_back(*got.item);
    return notices_seen;
  }
  store::WorkspaceRow ws = workspace();
  common::SessionId session_id = session(ws.workspace_id).session_id;
};

TEST_F(DispatchTest, ASubmissionRunsAWholeTurnAndItsEventsReachTheHubInOrder) {
  auto d = dispatcher();
  chat.push(sse::answer("hello there"));
  auto ack = d->submit(message("r1", "hi"));
  const auto first = accepted(ack);
  ASSERT_TRUE(first.started_turn_id);
  EXPECT_FALSE(first.notice);
  d->wait_idle();

  const auto turn = must(common::TurnId::from_str(*first.started_turn_id));
  auto state = must(d->turn_state(turn));
  EXPECT_EQ(state.phase, api::TurnPhase::ended);
  EXPECT_EQ(state.status, agent::TurnStatus{agent::turn_status::Completed{}});
  EXPECT_EQ(state.stats.rounds, 1u);
  EXPECT_TRUE(state.ended_at);
  EXPECT_TRUE(mailbox().empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM session_entry WHERE kind = 'user' AND data LIKE '%hi%'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM session_entry WHERE data LIKE '%hello there%'"), 1);

  const auto replay = turn_events(*first.started_turn_id);
  ASSERT_GE(replay.size(), 3u);
  for (std::size_t i = 0; i < replay.size(); ++i) EXPECT_EQ(replay[i].seq, i + 1);
  EXPECT_TRUE(is<agent::payload::TurnStart>(replay.front()));
  EXPECT_TRUE(is<agent::payload::TurnEnd>(replay.back()));
  EXPECT_TRUE(std::ranges::any_of(replay, is<agent::payload::MailboxConsumed>));

  {
    const auto& seen = notices();
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen[0], (StateNotice{session_id.to_string(), std::nullopt, StateNoticeKind::mailbox_changed}));
    EXPECT_EQ(seen[1],
              (StateNotice{session_id.to_string(), *first.started_turn_id, StateNoticeKind::turn_state_changed}));
    EXPECT_EQ(seen.back(), seen[1]);
  }

  // Delivered already: the cache still knows the request.
  auto again = d->submit(message("r1", "hi"));
  ASSERT_TRUE(again);
  EXPECT_EQ(std::get<api::submit_ack::Duplicate>(*again).submission_id,
            std::get<api::submit_ack::Accepted>(*ack).submission_id);
  EXPECT_EQ(turns(), 1);
}

TEST_F(DispatchTest, RefusedSubmissionsStoreNothing) {
  auto d = dispatcher();
  auto with_parts = [&](std::vector<transcript::MessagePart> parts) {
    auto s = message("r", "");
    s.parts = std::move(parts);
    return d->submit(s);
  };
  EXPECT_EQ(rejection(with_parts({mp::Text{"ok"}, mp::TaskUpdate{}})),
            "task_update、skill_load 和 skill_invocation 只能由运行时产生");
  EXPECT_EQ(rejection(with_parts({mp::Text{"   "}, mp::Attachment{"sha256:ab", "", "text/plain", 1}})), "提交内容为空");
  auto unknown = message("r", "hi");
  unknown.model_ref = "  nope:model  ";
  EXPECT_EQ(rejection(d->submit(unknown)), "未知模型：nope:model");
  auto bad_object = with_parts({mp::Attachment{"not-an-id", "a.txt", "text/plain", 1}});
  EXPECT_TRUE(rejection(bad_object).starts_with("附件对象 id 无效：")) << rejection(bad_object);

  auto malformed = message("r", "hi");
  malformed.session_id = "nope";
  auto refused = d->submit(malformed);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "engine_invalid_argument");
  EXPECT_TRUE(refused.error().message.fallback.starts_with("session id 无效："));
  // A session that does not exist gets no row, with or without a configuration folder.
  auto missing = message("r", "hi");
  missing.session_id = common::SessionId::generate().to_string();
  auto not_found = d->submit(missing);
  ASSERT_FALSE(not_found);
  EXPECT_NE(not_found.error().code, "engine_invalid_argument");
  EXPECT_EQ(count("SELECT COUNT(*) FROM mailbox"), 0);
  EXPECT_EQ(entries(), 0);
}

TEST_F(DispatchTest, WithoutAModelTheSubmissionWaitsAndSaysWhy) {
  snapshot = std::make_shared<ConfigSnapshot>();
  auto d = dispatcher();
  const auto ack = accepted(d->submit(message("r1", "hi")));
  EXPECT_FALSE(ack.started_turn_id);
  ASSERT_TRUE(ack.notice);
  EXPECT_TRUE(ack.notice->starts_with("暂时没有可用的模型，这条消息已排队等待。")) << *ack.notice;
  EXPECT_EQ(mailbox().size(), 1u);
  // The same request again while the row waits.
  auto again = d->submit(message("r1", "hi"));
  ASSERT_TRUE(again);
  EXPECT_EQ(std::get<api::submit_ack::Duplicate>(*again).submission_id, ack.submission_id);
  EXPECT_EQ(mailbox().size(), 1u);
}

TEST_F(DispatchTest, InputThatArrivesDuringATurnStartsTheNextAndCancelStopsTheFirst) {
  auto d = dispatcher();
  chat.push(vantro::testing::ScriptedChatServer::Reply{200, sse::text("partial"), true});
  chat.push(sse::answer("second answer"));
  const auto first = accepted(d->submit(message("r1", "first")));
  ASSERT_TRUE(first.started_turn_id);
  while (!chat.holding()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  const auto queued = accepted(d->submit(message("r2", "second")));
  EXPECT_FALSE(queued.started_turn_id);
  EXPECT_FALSE(queued.notice);
  EXPECT_EQ(mailbox().size(), 1u);
  ASSERT_TRUE(d->control(api::command::CancelTurn{*first.started_turn_id}));
  d->wait_idle();
  EXPECT_TRUE(mailbox().empty());
  EXPECT_EQ(turns(), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM session_entry WHERE data LIKE '%second answer%'"), 1);
  auto first_events = turn_events(*first.started_turn_id);
  ASSERT_FALSE(first_events.empty());
  EXPECT_EQ(std::get<agent::payload::TurnEnd>(first_events.back().payload).status,
            agent::TurnStatus{agent::turn_status::Cancelled{}});

  // A turn that never ran is cancelled without complaint; a malformed id is refused.
  EXPECT_TRUE(d->control(api::command::CancelTurn{common::TurnId::generate().to_string()}));
  auto bad = d->control(api::command::CancelTurn{"x"});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message.fallback.starts_with("turn id 无效："));
}

TEST_F(DispatchTest, RewindAndForkWaitForTheSessionToBeIdle) {
  auto d = dispatcher();
  entry(session_id, 1);
  entry(session_id, 2);
  entry(session_id, 3);
  ASSERT_TRUE(db.session_set_title(session_id, "plan", store::TitleSource::model));
  {
    // Another engine's turn holds the session.
    auto held = must(locks->acquire(session_id, common::TurnId::generate(), std::stop_source{}));
    for (const api::Command& command : {api::Command{api::command::Rewind{session_id.to_string(), 1}},
                                        api::Command{api::command::Fork{session_id.to_string(), 1}}}) {
      auto busy = d->control(command);
      ASSERT_FALSE(busy);
      EXPECT_EQ(busy.error().code, "session_busy");
    }
    EXPECT_EQ(entries(), 3);
    EXPECT_EQ(count("SELECT COUNT(*) FROM session"), 1);
  }
  ASSERT_TRUE(d->control(api::command::Fork{session_id.to_string(), 2}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM session WHERE title = 'plan（分叉）' AND title_source = 'user'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM session_entry WHERE session_id <> '" + session_id.to_string() + "'"), 2);

  must(db.mailbox_enqueue(session_id, "waiting", R"([{"type":"text","text":"x"}])"));
  ASSERT_TRUE(d->control(api::command::Rewind{session_id.to_string(), 1}));
  EXPECT_EQ(entries(), 1);
  EXPECT_TRUE(mailbox().empty());
  // The lock was given back.
  EXPECT_FALSE(must(db.session_lock_get(session_id)));
}

// Two sessions in one checkout would write over each other's files, and leaving it in one would delete it
// under the other: a fork of a session in a worktree starts without one.
TEST_F(DispatchTest, AForkNeverSharesTheSourcesWorktree) {
  auto d = dispatcher();
  entry(session_id, 1);
  const std::string worktree = (dir.path() / "worktrees" / "session-1").string();
  ASSERT_TRUE(db.with(
      [&](auto& conn, auto& clk) { return store::SessionStore(conn, clk).set_exec_cwd(session_id, worktree); }));
  ASSERT_TRUE(d->control(api::command::Fork{session_id.to_string(), 1}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM session WHERE exec_cwd = '" + worktree + "'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM session WHERE exec_cwd IS NULL"), 1);
}

// A message that comes while the rewind holds the lock finds the session busy; the rewind hands it on.
TEST_F(DispatchTest, AMessageSubmittedDuringARewindStartsItsTurnWhenTheRewindEnds) {
  auto d = dispatcher();
  entry(session_id, 1);
  entry(session_id, 2);
  must(db.mailbox_enqueue(session_id, "late", R"([{"type":"text","text":"after the cut"}])"));
  // The row reaches the mailbox in the middle of the cut, after the waiting rows were cleared.
  sql("CREATE TEMP TABLE held_back AS SELECT * FROM mailbox; DELETE FROM mailbox;"
      "CREATE TEMP TRIGGER arrive AFTER DELETE ON session_entry BEGIN"
      " INSERT INTO mailbox SELECT * FROM held_back; DELETE FROM held_back; END;");
  chat.push(sse::answer("answered after the rewind"));
  ASSERT_TRUE(d->control(api::command::Rewind{session_id.to_string(), 0}));
  d->wait_idle();
  EXPECT_TRUE(mailbox().empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM session_entry WHERE data LIKE '%answered after the rewind%'"), 1);
}

// A message comes while the rewind holds the lock, and the cut then fails: the message still gets its turn.
TEST_F(DispatchTest, AMessageSubmittedDuringAFailedRewindStillStartsItsTurn) {
  auto d = dispatcher();
  entry(session_id, 1);
  entry(session_id, 2);
  must(db.mailbox_enqueue(session_id, "late", R"([{"type":"text","text":"after the cut"}])"));
  sql("CREATE TEMP TABLE held_back AS SELECT * FROM mailbox; DELETE FROM mailbox;"
      "CREATE TEMP TRIGGER arrive AFTER INSERT ON session_locks BEGIN"
      " INSERT INTO mailbox SELECT * FROM held_back; DELETE FROM held_back; END;"
      "CREATE TEMP TRIGGER full_disk BEFORE DELETE ON session_entry WHEN old.turn_seq <= 2 BEGIN"
      " SELECT RAISE(ABORT, 'disk full'); END;");
  EXPECT_FALSE(d->control(api::command::Rewind{session_id.to_string(), 0}));
  d->wait_idle();
  EXPECT_TRUE(mailbox().empty());
  // Its turn took it in, next to the turns the failed cut kept.
  EXPECT_EQ(count("SELECT COUNT(*) FROM session_entry WHERE data LIKE '%after the cut%'"), 1);
}

// The workspace row goes bad once the turn holds the lock, between the root and the tool list.
TEST_F(DispatchTest, AWorkspaceWhoseToolListCannotBeReadStartsNoTurn) {
  auto d = dispatcher();
  sql("CREATE TEMP TRIGGER spoil AFTER INSERT ON session_locks BEGIN UPDATE workspaces SET tools = 'not a list'; END;");
  const auto ack = accepted(d->submit(message("r1", "hi")));
  EXPECT_FALSE(ack.started_turn_id);
  ASSERT_TRUE(ack.notice);
  EXPECT_TRUE(ack.notice->starts_with("这条消息已排队，但暂时无法开始回复：")) << *ack.notice;
  d->wait_idle();
  EXPECT_EQ(mailbox().size(), 1u);
  EXPECT_TRUE(chat.bodies().empty());
  EXPECT_FALSE(must(db.session_lock_get(session_id)));
}

TEST_F(DispatchTest, WaitingSubmissionsCanBeRetargetedOrWithdrawn) {
  auto d = dispatcher();
  auto row = must(db.mailbox_enqueue(session_id, "waiting", R"([{"type":"text","text":"x"}])"));
  ASSERT_TRUE(d->control(api::command::RetargetSubmission{row.submission_id.to_string(), api::Delivery::steer}));
  EXPECT_EQ(mailbox().at(0).delivery, store::Delivery::steer);
  ASSERT_TRUE(d->control(api::command::CancelSubmission{row.submission_id.to_string()}));
  EXPECT_TRUE(mailbox().empty());
  auto gone = d->control(api::command::CancelSubmission{row.submission_id.to_string()});
  ASSERT_FALSE(gone);
  EXPECT_NE(gone.error().code, "engine_invalid_argument");
  auto unknown_turn = d->turn_state(common::TurnId::generate());
  ASSERT_FALSE(unknown_turn);
}

// The turn stores its input only after its preparation: a message withdrawn meanwhile must not run, and
// what was delivered with it runs on its own.
// The workspace lookup of a delivery runs before it takes the lock; `between` runs there, once.
class DirectoryWithAStep final : public WorkspaceDirectory {
 public:
  DirectoryWithAStep(std::shared_ptr<const WorkspaceDirectory> inner, std::function<void()> between)
      : inner_(std::move(inner)), between_(std::move(between)) {}
  std::optional<std::filesystem::path> root_of(const common::WorkspaceId& workspace) const override {
    if (auto step = std::exchange(between_, nullptr)) step();
    return inner_->root_of(workspace);
  }
  std::expected<std::optional<std::vector<std::string>>, EngineError> tools_of(
      const common::WorkspaceId& workspace) const override {
    return inner_->tools_of(workspace);
  }

 private:
  std::shared_ptr<const WorkspaceDirectory> inner_;
  mutable std::function<void()> between_;
};

// Another process takes the waiting rows into its own turn after this delivery saw them and before it got the
// lock: no turn starts here on input that is gone.
TEST_F(DispatchTest, RowsTakenElsewhereBeforeTheLockStartNoTurn) {
  auto waiting = must(db.mailbox_enqueue(session_id, "r0", R"([{"type":"text","text":"taken elsewhere"}])"));
  auto d = dispatcher({}, std::make_shared<DirectoryWithAStep>(workspace_directory(db), [&] {
                        VANTRO_ASSERT_OK(db.with([&](auto& conn, auto& c) {
                          return store::MailboxStore(conn, c).remove(waiting.submission_id);
                        }));
                      }));
  EXPECT_EQ(must(d->deliver_pending_mailbox(session_id)), std::nullopt);
  d->wait_idle();
  EXPECT_FALSE(d->registry().running_turn_of(session_id));
  EXPECT_TRUE(chat.bodies().empty());
  EXPECT_FALSE(must(db.session_lock_get(session_id)));
}

// A dispatcher that shuts down starts nothing more: what arrives waits for the next engine.
TEST_F(DispatchTest, AShuttingDownDispatcherTakesNoNewDelivery) {
  auto d = dispatcher();
  d->shutdown();
  const auto ack = accepted(d->submit(message("r1", "for the next engine")));
  EXPECT_FALSE(ack.started_turn_id);
  EXPECT_EQ(mailbox().size(), 1u);
  EXPECT_EQ(must(d->deliver_pending_mailbox(session_id)), std::nullopt);
  EXPECT_TRUE(chat.bodies().empty());
  EXPECT_FALSE(must(db.session_lock_get(session_id)));
}

// A waiting message whose parts this engine cannot read (another version wrote them, or they are damaged)
// stays in the mailbox, and the turn that runs beside it tells the user why it was not sent.
TEST_F(DispatchTest, AWaitingMessageThatDoesNotReadStaysAndTheTurnSaysWhy) {
  auto d = dispatcher();
  auto odd = must(db.mailbox_enqueue(session_id, "r0", R"([{"type":"hologram","text":"from the future"}])"));
  chat.push(sse::answer("answered the readable one"));
  const auto ack = accepted(d->submit(message("r1", "readable")));
  ASSERT_TRUE(ack.started_turn_id);
  d->wait_idle();
  const auto kept = mailbox();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].submission_id, odd.submission_id);
  ASSERT_EQ(chat.bodies().size(), 1u);
  EXPECT_EQ(chat.bodies()[0].find("from the future"), std::string::npos);
  bool told = false;
  for (const auto& event : turn_events(*ack.started_turn_id))
    if (const auto* notice = std::get_if<agent::payload::Notice>(&event.payload))
      told = told || (notice->code == "submission_unreadable" &&
                      notice->message.fallback.find(odd.submission_id.to_string()) != std::string::npos);
  EXPECT_TRUE(told);
  EXPECT_GE(count("SELECT COUNT(*) FROM session_entry WHERE kind = 'event'"), 1);
  EXPECT_FALSE(must(db.session_lock_get(session_id)));
}

// What the turn took as steering before its first round goes back with its input when the shutdown cancels
// it: a task's update and a message sent meanwhile wait again, after the input, nothing of them lost.
TEST_F(DispatchTest, SteeringTakenBeforeTheFirstRoundGoesBackWithTheInputAtShutdown) {
  chat.push(vantro::testing::ScriptedChatServer::Reply{
      200, sse::event(R"({"choices":[{"index":0,"delta":{"role":"assistant"}}]})"), true});
  std::vector<store::MailboxRow> steered;
  auto d = dispatcher(DispatcherOptions{.prepare = [&](const TurnSetup&) {
    steered.push_back(must(db.mailbox_enqueue(session_id, "task:t1:done",
                                              R"([{"type":"task_update","update":{"task_id":"t1","state":"done"}}])")));
    steered.push_back(must(db.mailbox_enqueue(session_id, "r2", R"([{"type":"text","text":"sent meanwhile"}])")));
    return TurnExtras{};
  }});
  const auto ack = accepted(d->submit(message("r1", "the input")));
  ASSERT_TRUE(ack.started_turn_id);
  while (!chat.holding()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_EQ(chat.bodies().size(), 1u);
  EXPECT_NE(chat.bodies()[0].find("sent meanwhile"), std::string::npos) << "not taken as steering";
  d->shutdown();
  d->wait_idle();
  const auto rows = mailbox();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_NE(rows[0].parts.find("the input"), std::string::npos);
  EXPECT_EQ(rows[1].submission_id, steered[0].submission_id);
  EXPECT_EQ(rows[2].submission_id, steered[1].submission_id);
  EXPECT_EQ(entries(), 0);
  EXPECT_FALSE(must(db.session_lock_get(session_id)));
}

TEST_F(DispatchTest, AMessageWithdrawnWhileItsTurnIsPreparedNeverRuns) {
  std::promise<void> entered;
  std::promise<void> withdrawn;
  std::shared_future<void> go = withdrawn.get_future().share();
  std::atomic<int> prepared{0};
  auto d = dispatcher(DispatcherOptions{.prepare = [&](const TurnSetup&) {
    if (prepared++ == 0) {
      entered.set_value();
      go.wait();
    }
    return TurnExtras{};
  }});
  auto dropped = must(db.mailbox_enqueue(session_id, "r0", R"([{"type":"text","text":"drop this"}])"));
  chat.push(sse::answer("kept one answered"));
  const auto ack = accepted(d->submit(message("r1", "keep this")));
  ASSERT_TRUE(ack.started_turn_id);
  entered.get_future().wait();
  ASSERT_TRUE(d->control(api::command::CancelSubmission{dropped.submission_id.to_string()}));
  withdrawn.set_value();
  d->wait_idle();
  const auto bodies = chat.bodies();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0].find("drop this"), std::string::npos) << bodies[0];
  EXPECT_NE(bodies[0].find("keep this"), std::string::npos) << bodies[0];
  EXPECT_EQ(count("SELECT COUNT(*) FROM session_entry WHERE data LIKE '%drop this%'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM session_entry WHERE kind = 'user'"), 1);
  EXPECT_TRUE(mailbox().empty());
  EXPECT_FALSE(must(db.session_lock_get(session_id)));
}

TEST_F(DispatchTest, ACancelWhileTheTurnIsPreparedEndsItCancelledWithTheMessageKept) {
  std::promise<void> entered;
  std::promise<void> cancelled;
  std::shared_future<void> go = cancelled.get_future().share();
  auto d = dispatcher(DispatcherOptions{.prepare = [&](const TurnSetup&) {
    entered.set_value();
    go.wait();
    return TurnExtras{};
  }});
  const auto ack = accepted(d->submit(message("r1", "stop before you start")));
  ASSERT_TRUE(ack.started_turn_id);
  entered.get_future().wait();
  ASSERT_TRUE(d->control(api::command::CancelTurn{*ack.started_turn_id}));
  cancelled.set_value();
  d->wait_idle();
  auto state = must(d->turn_state(must(common::TurnId::from_str(*ack.started_turn_id))));
  EXPECT_EQ(state.status, agent::TurnStatus{agent::turn_status::Cancelled{}});
  EXPECT_TRUE(chat.bodies().empty());
  EXPECT_TRUE(mailbox().empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM session_entry WHERE kind = 'user'"), 1);
  EXPECT_FALSE(must(db.session_lock_get(session_id)));
}

// A user file is named to the model; one with an image's name is read, but a pipe would block the turn
// in open() for good, past any cancel.
TEST_F(DispatchTest, AUserFileThatIsNotARegularFileIsNeverOpened) {
  const auto fifo = std::filesystem::path(ws.path) / "pipe.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto d = dispatcher();
  chat.push(sse::answer("no picture"));
  auto s = message("r1", "look at this");
  s.parts.push_back(mp::File{fifo.string()});
  ASSERT_TRUE(accepted(d->submit(s)).started_turn_id);
  d->wait_idle();
  const auto bodies = chat.bodies();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_NE(bodies[0].find("[attached image unavailable at " + fifo.string() + ": not a regular file]"),
            std::string::npos)
      << bodies[0];
}

// The page names files by path, and the turn sends named images to the model: only the session's own files
// and those the user handed over in the program go.
TEST_F(DispatchTest, AFilePartNamesOnlyAWorkspaceFileOrAGrantedOne) {
  snapshot = std::make_shared<ConfigSnapshot>();  // no model: accepted rows only wait
  namespace fs = std::filesystem;
  const fs::path root(ws.path);
  const fs::path outside = dir.path() / "outside";
  fs::create_directories(outside);
  std::ofstream(root / "shot.png") << "png";
  std::ofstream(outside / "secret.png") << "png";
  std::ofstream(outside / "picked.png") << "png";
  fs::create_symlink(outside / "secret.png", root / "link.png");
  auto d = dispatcher({.granted_file = [&](const fs::path& p) { return p == outside / "picked.png"; }});
  auto with_file = [&](std::string request, std::string path) {
    auto s = message(std::move(request), "see");
    s.parts.push_back(mp::File{std::move(path)});
    return d->submit(s);
  };
  const std::string refused = "只能提交工作区里的文件，或在本窗口中选择、粘贴的附件：";
  EXPECT_EQ(rejection(with_file("r1", (outside / "secret.png").string())), refused + (outside / "secret.png").string());
  EXPECT_EQ(rejection(with_file("r2", (root / "link.png").string())), refused + (root / "link.png").string());
  EXPECT_EQ(rejection(with_file("r3", (root / ".." / "outside" / "secret.png").string())),
            refused + (root / ".." / "outside" / "secret.png").string());
  EXPECT_EQ(rejection(with_file("r4", "shot.png")), "文件路径必须是绝对路径：shot.png");
  EXPECT_TRUE(rejection(with_file("r5", (root / "gone.png").string())).starts_with("文件不可用："));
  EXPECT_TRUE(mailbox().empty());
  accepted(with_file("r6", (root / "shot.png").string()));
  accepted(with_file("r7", (outside / "picked.png").string()));
  EXPECT_EQ(mailbox().size(), 2u);
}

// A file part checked at submission is read when its turn runs: a link swapped in for the file while the
// message waits must not lead the reading out of the workspace.
TEST_F(DispatchTest, AFileSwappedForALinkWhileItsMessageWaitsIsNotReadThroughIt) {
  namespace fs = std::filesystem;
  const fs::path root(ws.path);
  const fs::path outside = dir.path() / "outside";
  fs::create_directories(outside);
  std::ofstream(root / "shot.png") << "png";
  fs::create_directories(outside / "secret.png");  // read through a link, it answers "not a regular file"
  auto d = dispatcher();
  chat.push(vantro::testing::ScriptedChatServer::Reply{200, sse::text("partial"), true});
  chat.push(sse::answer("two"));
  const auto first = accepted(d->submit(message("r1", "first")));
  ASSERT_TRUE(first.started_turn_id);
  while (!chat.holding()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  auto queued = message("r2", "see");
  queued.parts.push_back(mp::File{(root / "shot.png").string()});
  EXPECT_FALSE(accepted(d->submit(queued)).started_turn_id);
  fs::remove(root / "shot.png");
  fs::create_symlink(outside / "secret.png", root / "shot.png");
  ASSERT_TRUE(d->control(api::command::CancelTurn{*first.started_turn_id}));
  d->wait_idle();
  const auto bodies = chat.bodies();
  ASSERT_EQ(bodies.size(), 2u);
  const std::string shown = (fs::canonical(root) / "shot.png").string();
  EXPECT_NE(bodies[1].find("[attached image unavailable at " + shown + ": " + std::strerror(ELOOP) + "]"),
            std::string::npos)
      << bodies[1];
}

TEST_F(DispatchTest, AttachmentsBecomeFilesInTheSessionsFolderWrittenOnce) {
  snapshot = std::make_shared<ConfigSnapshot>();  // no model: the rows only wait
  auto d = dispatcher();
  const auto id = must(objects.put("a,b\n1,2\n"));
  auto with_attachment = [&](std::string request, std::string name) {
    auto s = message(std::move(request), "see file");
    s.parts.push_back(mp::Attachment{id.to_string(), std::move(name), "text/csv", 1});
    return d->submit(s);
  };
  accepted(with_attachment("r1", "data"));
  const auto folder = dir.path() / "attachments" / session_id.to_string();
  std::vector<std::filesystem::path> files;
  for (const auto& f : std::filesystem::directory_iterator(folder)) files.push_back(f.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(files[0].filename().string().ends_with("-data.csv")) << files[0];
  const auto written = std::filesystem::last_write_time(files[0]);
  accepted(with_attachment("r2", "data"));
  EXPECT_EQ(std::filesystem::last_write_time(files[0]), written);
  EXPECT_NE(mailbox().at(0).parts.find(files[0].string()), std::string::npos);

  EXPECT_EQ(rejection(with_attachment("r3", std::string(256, 'x'))), "附件名称不能为空且不能超过 255 个字符");
  std::string chinese;
  for (int i = 0; i < 255; ++i) chinese += "表";
  accepted(with_attachment("r4", chinese));
}

TEST_F(DispatchTest, AnAttachmentCopyNeverWritesThroughALinkInTheSessionsFolder) {
  snapshot = std::make_shared<ConfigSnapshot>();  // no model: the rows only wait
  auto d = dispatcher();
  const std::string content = "a,b\n1,2\n";
  const auto id = must(objects.put(content));
  const auto folder = dir.path() / "attachments" / session_id.to_string();
  std::filesystem::create_directories(folder);
  const auto outside = dir.path() / "outside.txt";
  std::ofstream(outside) << "untouched";
  const std::string file = sanitize_attachment_name(id.to_string()) + "-data.csv";
  for (const auto& name : {file, file + ".part"}) std::filesystem::create_symlink(outside, folder / name);
  auto s = message("r1", "see file");
  s.parts.push_back(mp::Attachment{id.to_string(), "data", "text/csv", 1});
  accepted(d->submit(s));
  auto read = [](const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(read(outside), "untouched");
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(folder / file)));
  EXPECT_EQ(read(folder / file), content);
}

TEST_F(DispatchTest, AStoreFailureAtTurnStartFinishesTheTurnAndKeepsTheMessage) {
  auto d = dispatcher();
  sql("CREATE TRIGGER full BEFORE INSERT ON session_entry BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
  const auto first = accepted(d->submit(message("r1", "keep me")));
  ASSERT_TRUE(first.started_turn_id);
  d->wait_idle();
  auto state = must(d->turn_state(must(common::TurnId::from_str(*first.started_turn_id))));
  EXPECT_EQ(state.phase, api::TurnPhase::ended);
  EXPECT_EQ(state.status, agent::TurnStatus{agent::turn_status::Failed{}});
  EXPECT_FALSE(d->registry().running_turn_of(session_id));
  EXPECT_FALSE(must(db.session_lock_get(session_id)));
  EXPECT_EQ(mailbox().size(), 1u);
  EXPECT_EQ(entries(), 0);
  // The user sees the turn end and why, although nothing of it could be stored.
  const auto events = turn_events(*first.started_turn_id);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_TRUE(is<agent::payload::TurnStart>(events[0]));
  ASSERT_TRUE(is<agent::payload::Error>(events[1]));
  ASSERT_TRUE(is<agent::payload::TurnEnd>(events[2]));
  const auto& end = std::get<agent::payload::TurnEnd>(events[2].payload);
  EXPECT_EQ(end.status, agent::TurnStatus{agent::turn_status::Failed{}});
  EXPECT_NE(end.reason.value_or("").find("disk full"), std::string::npos);

  // Once the store works again the next submission takes the kept message along.
  sql("DROP TRIGGER full;");
  chat.push(sse::answer("both seen"));
  const auto second = accepted(d->submit(message("r2", "and me")));
  ASSERT_TRUE(second.started_turn_id);
  d->wait_idle();
  EXPECT_TRUE(mailbox().empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM session_entry WHERE kind = 'user'"), 2);
  EXPECT_NE(chat.bodies().back().find("keep me"), std::string::npos);
}

// A message queued while a turn runs starts the next turn even when that turn fails: the provider holds the
// first request until the message is queued, then refuses it.
TEST_F(DispatchTest, AMessageQueuedDuringAFailingTurnStartsTheNext) {
  std::promise<void> arrived;
  std::promise<void> queued;
  auto go = queued.get_future().share();
  std::atomic<int> requests{0};
  vantro::testing::TestServer provider;
  provider.http().Post("/v1/chat/completions", [&](const httplib::Request&, httplib::Response& res) {
    if (requests.fetch_add(1) == 0) {
      arrived.set_value();
      go.wait();
      res.status = 400;
      res.set_content(R"({"error":{"message":"refused"}})", "application/json");
      return;
    }
    res.set_content(sse::answer("second answer"), "text/event-stream");
  });
  provider.start();
  snapshot->config.providers["fake"].base_url = provider.url("/v1");
  auto d = dispatcher();
  const auto first = accepted(d->submit(message("r1", "first")));
  ASSERT_TRUE(first.started_turn_id);
  arrived.get_future().wait();
  EXPECT_FALSE(accepted(d->submit(message("r2", "second"))).started_turn_id);
  queued.set_value();
  d->wait_idle();
  auto first_events = turn_events(*first.started_turn_id);
  ASSERT_FALSE(first_events.empty());
  ASSERT_TRUE(is<agent::payload::TurnEnd>(first_events.back()));
  EXPECT_EQ(std::get<agent::payload::TurnEnd>(first_events.back().payload).status,
            agent::TurnStatus{agent::turn_status::Failed{}});
  EXPECT_TRUE(mailbox().empty());
  EXPECT_EQ(turns(), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM session_entry WHERE data LIKE '%second answer%'"), 1);
}

// A skill that cannot be loaded fails its turn once, with the message in the transcript and out of the
// mailbox: left there, every delivery would take it up and fail again.
TEST_F(DispatchTest, ATurnWhoseSkillCannotLoadTakesItsMessageAlongAndEndsOnce) {
  auto d = dispatcher();
  const auto first = accepted(
      d->submit(api::Submission{"client", session_id.to_string(), "r1", {mp::Skill{"missing"}}, api::Delivery::queue}));
  ASSERT_TRUE(first.started_turn_id);
  d->wait_idle();
  auto state = must(d->turn_state(must(common::TurnId::from_str(*first.started_turn_id))));
  EXPECT_EQ(state.status, agent::TurnStatus{agent::turn_status::Failed{}});
  EXPECT_TRUE(mailbox().empty());
  EXPECT_EQ(turns(), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM session_entry WHERE kind = 'user' AND data LIKE '%/missing%'"), 1);
  EXPECT_TRUE(chat.bodies().empty());
}

TEST_F(DispatchTest, SubmitHooksBlockReplaceOrAddToTheInput) {
  snapshot = std::make_shared<ConfigSnapshot>();  // no model: the rows only wait
  const auto config_dir = dir.path() / "config";
  const auto reply = dir.path() / "reply.json";
  std::filesystem::create_directories(config_dir);
  std::ofstream(config_dir / "hooks.yaml")
      << "hooks:\n  input.submit.before:\n    - run: {command: 'cat " + reply.string() + "'}\n";
  auto d = dispatcher(DispatcherOptions{.config_dir = config_dir});
  auto answer = [&](const std::string& json, std::string request) {
    std::ofstream(reply, std::ios::trunc) << json;
    return d->submit(message(std::move(request), "hello"));
  };
  EXPECT_EQ(rejection(answer(R"({"action":"block","reason":"not today"})", "r1")), "not today");
  // What only the engine makes cannot come in through a hook either.
  for (const transcript::MessagePart& part :
       {transcript::MessagePart{mp::TaskUpdate{}},
        transcript::MessagePart{mp::SkillLoad{.name = "s", .revision = "r1", .body_object = "", .path = "/skills/s"}},
        transcript::MessagePart{mp::SkillInvocation{"s"}}}) {
    const std::string json = codec::write_json(part);
    EXPECT_EQ(rejection(answer(R"({"action":"modify","input":[)" + json + "]}", "r2")),
              "task_update、skill_load 和 skill_invocation 只能由运行时产生")
        << json;
  }
  auto bad = answer(R"({"action":"modify","input":{"type":"text"}})", "r3");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message.fallback.starts_with("input.submit.before 返回的 input 无效："))
      << bad.error().message.fallback;
  EXPECT_TRUE(mailbox().empty());

  accepted(answer(R"({"action":"modify","input":[{"type":"text","text":"rewritten"}]})", "r4"));
  accepted(answer(R"({"action":"add_context","content":"from the hook"})", "r5"));
  auto rows = mailbox();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].parts, R"([{"type":"text","text":"rewritten"}])");
  EXPECT_EQ(rows[1].parts, R"([{"type":"text","text":"hello"},{"type":"text","text":"from the hook"}])");
}

// A dispatcher whose model is never called, in a process with no other thread: a forked child may then
// give up the right to make threads without inheriting a lock that another thread held.
class ThreadlessDispatchTest : public state::test_support::DbTest {
 protected:
  ThreadlessDispatchTest() {
    test_support::use_fake_provider(*snapshot, "http://127.0.0.1:9/v1");
    std::filesystem::create_directories(ws.path);
  }
  static bool alone() {
    std::size_t threads = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++threads;
    return threads == 1;
  }
  std::unique_ptr<Dispatcher> dispatcher(state::StateDb on, std::shared_ptr<const SessionLock> locks) {
    auto services = std::make_shared<agent::RunServices>(on);
    services->objects = std::shared_ptr<const objects::ObjectStore>(&objects, [](const objects::ObjectStore*) {});
    auto router = std::make_shared<Router>(
        [this] { return snapshot; },
        std::make_shared<test_support::FakeCredentials>(std::map<std::string, std::string>{{"keyring:fake", "key"}}),
        llm::make_curl_transport());
    auto interactions =
        std::make_shared<permissions::InteractionRegistry>([](const permissions::InteractionNotice&) {});
    return std::make_unique<Dispatcher>(services, std::make_shared<Hub>(), router, std::move(locks),
                                        workspace_directory(on), interactions,
                                        DispatcherOptions{.attachments_dir = dir.path() / "attachments"});
  }

  std::shared_ptr<ConfigSnapshot> snapshot = std::make_shared<ConfigSnapshot>();
  store::WorkspaceRow ws = workspace();
  common::SessionId session_id = session(ws.workspace_id).session_id;
};

// A compaction whose thread cannot be made: its turn ends failed instead of staying "running", and the session
// is free again.
TEST_F(ThreadlessDispatchTest, ACompactionWhoseThreadCannotBeMadeEndsFailed) {
  if (::geteuid() != 0) GTEST_SKIP() << "forbidding threads in a child needs root's rights to give up";
  if (!alone()) GTEST_SKIP() << "another thread runs in this process: a forked child could inherit its locks";
  const auto out = vantro::testing::run_in_processes(1, [&](int) -> std::string {
    state::StateDb own = state::test_support::open_db(dir.path(), clock);
    auto locks = std::make_shared<const SessionLock>(own, "test");
    locks->start_heartbeats();
    auto d = dispatcher(own, locks);
    if (!vantro::testing::forbid_threads()) return "cannot forbid threads here";
    try {
      (void)d->control(api::command::CompactContext{session_id.to_string()});
      return "a thread was made";
    } catch (const std::system_error&) {
    }
    if (d->registry().running_turn_of(session_id)) return "the compaction still runs";
    auto lock = own.session_lock_get(session_id);
    if (!lock || *lock) return "the session is still locked";
    return "ended";
  });
  EXPECT_EQ(out[0], "ended");
}

}  // namespace
}  // namespace vantro::engine
