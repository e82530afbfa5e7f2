// The engine's one-shot model calls against a loopback chat-completions server: the retry without answer
// format, the classification of failures, the time limit, titles (draft at once, then the model's) and
// task-job drafts.
#include <gtest/gtest.h>

#include <fstream>

#include <vantro/testing/chat_server.hpp>
#include <vantro/testing/log_capture.hpp>
#include <vantro/testing/state_fixture.hpp>
#include "fake_credentials.hpp"
#include "fake_provider.hpp"
#include "tasks/job_checks.hpp"
#include "vantro/codec/codec.hpp"
#include "vantro/common/child_process.hpp"
#include "vantro/engine/auxiliary_service.hpp"
#include "vantro/engine/hub.hpp"
#include "vantro/engine/router.hpp"
#include "vantro/llm/transport.hpp"

namespace vantro::engine {
namespace {

using namespace std::chrono_literals;
using vantro::testing::must;
namespace sse = vantro::testing::chat_sse;
using Reply_ = vantro::testing::ScriptedChatServer::Reply;

class AuxiliaryTest : public state::test_support::DbTest {
 protected:
  AuxiliaryTest() { test_support::use_fake_provider(*snapshot, chat.base_url(), config::Tier::Light); }

  std::shared_ptr<Router> router() {
    return std::make_shared<Router>(
        [this] { return snapshot; },
        std::make_shared<test_support::FakeCredentials>(std::map<std::string, std::string>{{"keyring:fake", "key"}}),
        llm::make_curl_transport());
  }
  AuxiliaryService service(std::chrono::milliseconds limit = 30s) {
    return AuxiliaryService(std::shared_ptr<const state::StateDb>(&db, [](const state::StateDb*) {}), router(), hub,
                            AuxiliaryOptions{limit});
  }
  std::expected<std::string, EngineError> ask(std::optional<llm::ResponseFormat> format,
                                              std::chrono::milliseconds limit = 30s) {
    AuxiliaryCall call{{},         "hello", std::move(format), common::Purpose{common::Purpose::Kind::Title, {}},
                       session_id, 96};
    auto model = must(router()->select_model(call.purpose, std::nullopt));
    return run_auxiliary_call(std::move(call), model, db, limit);
  }
  static llm::ResponseFormat schema_format() { return llm::JsonSchemaFormat{"f", config::JsonValue(), true}; }
  std::size_t meta_notices() {
    return std::ranges::count_if(notices(), [](const StateNotice& n) {
      return n.change == StateNoticeKind::session_meta_changed && !n.turn_id;
    });
  }
  std::optional<std::string> title_of(const common::SessionId& id) { return must(db.session_get(id)).title; }

  vantro::testing::ScriptedChatServer chat;
  std::shared_ptr<ConfigSnapshot> snapshot = std::make_shared<ConfigSnapshot>();
  std::shared_ptr<Hub> hub = std::make_shared<Hub>();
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

TEST_F(AuxiliaryTest, OnlyABadRequestIsRetriedWithoutTheAnswerFormat) {
  vantro::testing::LogCapture log;
  chat.push(Reply_{400, R"({"error":{"message":"response_format unsupported"}})"});
  chat.push(sse::answer("fine"));
  EXPECT_EQ(must(ask(schema_format())), "fine");
  auto bodies = chat.bodies();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_NE(bodies[0].find("response_format"), std::string::npos);
  EXPECT_EQ(bodies[1].find("response_format"), std::string::npos);
  EXPECT_EQ(log.containing("上游拒绝了 response_format，摘掉后重试").size(), 1u);

  // Refused twice: the second refusal's text is the error's.
  chat.push(Reply_{400, R"({"error":{"message":"first"}})"});
  chat.push(Reply_{400, R"({"error":{"message":"second"}})"});
  auto refused = ask(schema_format());
  ASSERT_FALSE(refused);
  const auto refused_api = api_error_from(refused.error());
  EXPECT_EQ(refused_api.code, "engine_invalid_argument");
  EXPECT_TRUE(refused_api.message.fallback.starts_with("辅助模型调用失败："));
  EXPECT_NE(refused_api.message.fallback.find("second"), std::string::npos);

  // A rejected key is neither retried nor an invalid argument.
  chat.push(Reply_{401, R"({"error":{"message":"bad key"}})"});
  auto denied = ask(schema_format());
  ASSERT_FALSE(denied);
  EXPECT_EQ(api_error_from(denied.error()).category, transcript::ErrorCategory::PermissionDenied);
  EXPECT_EQ(chat.bodies().size(), 5u);
  EXPECT_EQ(log.containing("上游拒绝了 response_format").size(), 2u);
}

TEST_F(AuxiliaryTest, AnswersJoinTextBlocksAndLeaveOneUsageRow) {
  chat.push(sse::text("Hello ") + sse::text("world") + sse::finish("stop") + sse::usage(10, 1) + sse::usage(12, 3) +
            sse::done());
  EXPECT_EQ(must(ask(std::nullopt)), "Hello world");
  EXPECT_EQ(count("SELECT COUNT(*) FROM usage_event WHERE purpose = 'title'"), 1);
  EXPECT_EQ(count("SELECT output_tokens FROM usage_event"), 3);
  EXPECT_NE(chat.bodies()[0].find(R"("max_tokens":96)"), std::string::npos);

  // An error inside the stream drops the text gathered so far.
  chat.push(sse::text("partial") + sse::event(R"({"error":{"message":"boom"}})"));
  auto broken = ask(std::nullopt);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(api_error_from(broken.error()).message.fallback.starts_with("辅助模型响应失败："));
}

TEST_F(AuxiliaryTest, AStuckCallEndsAtItsLimitAndMaySimplyBeRetried) {
  chat.push(Reply_{200, sse::text("thinking..."), true});
  auto late = ask(std::nullopt, 300ms);
  ASSERT_FALSE(late);
  const auto error = api_error_from(late.error());
  EXPECT_EQ(error.code, "model_call_timeout");
  EXPECT_EQ(error.category, transcript::ErrorCategory::Unavailable);
  EXPECT_TRUE(std::holds_alternative<transcript::retry_policy::Immediate>(error.retry));
}

TEST_F(AuxiliaryTest, ADraftTitleComesAtOnceAndTheModelTitleOnceAfter) {
  auto titles = service();
  VANTRO_ASSERT_OK(titles.set_draft_title(session_id, "\n  \"# Fix the parser crash\"\nmore"));
  EXPECT_EQ(title_of(session_id), "Fix the parser crash");
  EXPECT_EQ(meta_notices(), 1u);
  VANTRO_ASSERT_OK(titles.set_draft_title(session_id, "Another text"));
  EXPECT_EQ(title_of(session_id), "Fix the parser crash");

  snapshot->config.session.auto_title.max_chars = 10;
  snapshot->config.session.auto_title.source_chars = 5;
  chat.push(sse::answer("```json\n{\"title\": \"Parser crash fixed today\"}\n```"));
  titles.run_title_task(session_id, "Fix the parser crash");
  EXPECT_EQ(title_of(session_id), "Parser cra");
  EXPECT_EQ(meta_notices(), 2u);
  EXPECT_NE(chat.bodies()[0].find(R"("content":"Fix t")"), std::string::npos) << chat.bodies()[0];
  EXPECT_NE(chat.bodies()[0].find("within 10 characters"), std::string::npos);

  // A model title stays: later tasks make no call.
  titles.run_title_task(session_id, "Something else");
  EXPECT_EQ(chat.bodies().size(), 1u);
}

TEST_F(AuxiliaryTest, TitleTasksThatMustNotCallTheModelDoNot) {
  auto titles = service();
  snapshot->config.session.auto_title.enabled = false;
  titles.run_title_task(session_id, "Fix it");
  snapshot->config.session.auto_title.enabled = true;
  titles.run_title_task(session_id, " \n\t ");
  const auto named = session(ws.workspace_id).session_id;
  ASSERT_TRUE(must(db.session_set_title(named, "Mine", store::TitleSource::user)));
  titles.run_title_task(named, "Fix it");
  EXPECT_TRUE(chat.bodies().empty());

  // Prose is no title: the draft stays and the failure is a warning.
  vantro::testing::LogCapture log;
  VANTRO_ASSERT_OK(titles.set_draft_title(session_id, "Fix it"));
  chat.push(sse::answer("Here is a title: Fix it"));
  titles.run_title_task(session_id, "Fix it");
  EXPECT_EQ(title_of(session_id), "Fix it");
  EXPECT_EQ(log.containing("自动生成会话标题失败").size(), 1u);
}

TEST_F(AuxiliaryTest, AStuckTitleCallNeverBlocksTheNextTitle) {
  auto titles = service(300ms);
  chat.push(Reply_{200, sse::text("{"), true});
  vantro::testing::LogCapture log;
  titles.start_title_task(session_id, "Fix the parser");
  // While the first call hangs, a second task for the session ends without a call.
  while (!chat.holding()) std::this_thread::sleep_for(1ms);
  titles.run_title_task(session_id, "Fix the parser");
  EXPECT_EQ(chat.bodies().size(), 1u);
  while (log.containing("自动生成会话标题失败").empty()) std::this_thread::sleep_for(5ms);
  EXPECT_NE(log.containing("自动生成会话标题失败")[0].find("超时"), std::string::npos);

  chat.push(sse::answer(R"({"title":"Parser fix"})"));
  titles.run_title_task(session_id, "Fix the parser");
  EXPECT_EQ(title_of(session_id), "Parser fix");
}

TEST_F(AuxiliaryTest, TaskDraftsCheckTheirInputAndLeaveNoSessionWhenTheyFail) {
  auto drafts = service();
  struct Case {
    std::string instruction;
    std::string timezone;
    std::string code;
  };
  const Case cases[] = {
      {"   ", "UTC", "task_job_draft_invalid"},
      {std::string(12001, 'x'), "UTC", "task_job_draft_invalid"},
      {"check it", "europe/paris", "task_job_draft_timezone_invalid"},
  };
  for (const auto& c : cases) {
    auto refused = drafts.task_job_draft({ws.workspace_id, c.instruction, c.timezone});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, c.code);
  }
  chat.push(Reply_{401, R"({"error":{"message":"bad key"}})"});
  EXPECT_FALSE(drafts.task_job_draft({ws.workspace_id, "check it", "Europe/Paris"}));
  chat.push(sse::answer("no json"));
  EXPECT_FALSE(drafts.task_job_draft({ws.workspace_id, "check it", "Europe/Paris"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM session WHERE kind = 'task'"), 0);

  chat.push(sse::answer(R"({"title":"每日检查","prompt":"Run the tests.","schedule_kind":"cron","once_at":"",)"
                        R"("cron_expression":"0 9 * * *","concurrency_policy":"forbid"})"));
  const auto draft = must(drafts.task_job_draft({ws.workspace_id, std::string(12000, 'x'), "Asia/Shanghai"}));
  EXPECT_EQ(title_of(draft.task_session_id), "每日检查");
  EXPECT_EQ(draft.concurrency_policy, api::TaskJobConcurrencyPolicy::forbid);
  EXPECT_NE(codec::write_json(draft.schedule).find("Asia/Shanghai"), std::string::npos);
  // The draft's executor goes back unchanged into task_job_create, which reads the wire form.
  EXPECT_EQ(codec::write_json(draft.executor), R"({"kind":"agent","profile":"general","prompt":"Run the tests."})");
  const auto executor = tasks::read_job_executor(draft.executor, ws.path);
  ASSERT_TRUE(executor) << executor.error().message.fallback;
  EXPECT_EQ(std::get<task::AgentSpec>(*executor).agent, "general");
  const auto body = chat.bodies().back();
  EXPECT_NE(body.find("IANA timezone: Asia/Shanghai"), std::string::npos);
  EXPECT_NE(body.find("interpreted in Asia/Shanghai"), std::string::npos);
  EXPECT_NE(body.find("+08:00"), std::string::npos);
}

void run_git(const std::filesystem::path& dir, std::vector<std::string> args) {
  common::SpawnOptions git;
  git.program = "git";
  git.args = {"-C", dir.string(), "-c", "user.name=t", "-c", "user.email=t@example.com"};
  git.args.insert(git.args.end(), args.begin(), args.end());
  const auto run = must(common::run_process(git));
  ASSERT_TRUE(run.status.success()) << run.err.bytes;
}

TEST_F(AuxiliaryTest, CommitMessagesAreWrittenFromTheChangesOfTheWorkspace) {
  auto messages = service();
  const std::filesystem::path root = ws.path;
  std::filesystem::create_directories(root);
  auto ask_message = [&](const common::SessionId& session) {
    return messages.workspace_git_generate_commit_message({api::workspace_selector::Id{ws.workspace_id}, session});
  };
  auto refusal = [&](const common::SessionId& session) {
    auto reply = ask_message(session);
    return reply ? std::string("answered") : reply.error().code;
  };
  EXPECT_EQ(refusal(session_id), "git_repository_invalid");
  run_git(root, {"init", "-q"});
  std::ofstream(root / "a.txt") << "one\n";
  run_git(root, {"add", "a.txt"});
  run_git(root, {"commit", "-q", "-m", "first"});
  EXPECT_EQ(refusal(session_id), "git_nothing_to_commit");

  std::ofstream(root / "a.txt") << "two\n";
  std::ofstream(root / "new.txt") << "fresh\r\nlines";
  const auto other = session(workspace("other").workspace_id).session_id;
  EXPECT_EQ(refusal(other), "session_workspace_mismatch");
  EXPECT_TRUE(chat.bodies().empty());

  chat.push(sse::answer("```\nUpdate a and add new\n```"));
  EXPECT_EQ(must(ask_message(session_id)), "Update a and add new");
  const auto changes = must(commit_message_context(root));
  EXPECT_TRUE(changes.starts_with("Changed files:\n- Modified: a.txt\n- Untracked: new.txt\n\nDiffs:\n\ndiff --git"))
      << changes;
  EXPECT_NE(changes.find("+two\n"), std::string::npos);
  EXPECT_NE(changes.find("--- /dev/null\n+++ b/new.txt\n@@ -0,0 +1,2 @@\n+fresh\n+lines\n"), std::string::npos);
  EXPECT_NE(chat.bodies()[0].find("Write a concise Git commit message"), std::string::npos);
  EXPECT_EQ(count("SELECT COUNT(*) FROM usage_event WHERE purpose = 'utility'"), 1);

  chat.push(sse::answer("``` ```"));
  EXPECT_EQ(refusal(session_id), "internal_unexpected");
}

}  // namespace
}  // namespace vantro::engine
