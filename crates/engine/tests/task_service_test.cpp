// The task service over a real task hub, state.db and real processes: process tasks from start to their
// final state and notification, stops (also of a process that closed its pipes), the per-conversation
// limit and scope, the engine's task and job operations, and leftovers of an engine killed with SIGKILL
// while a second engine on the same state keeps its own.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "../src/tasks/task_hub.hpp"
#include "vantro/codec/codec.hpp"
#include "vantro/common/child_process.hpp"
#include "vantro/session_tools/tools.hpp"
#include "vantro/shell/shell_tool.hpp"
#include "vantro/tool_api/registry/tool_set.hpp"
#include "vantro/tool_api/tool_context.hpp"
#include "vantro/engine/task_service.hpp"
#include "vantro/task/store.hpp"
#include "vantro/testing/processes.hpp"
#include "vantro/testing/state_fixture.hpp"

namespace vantro::engine {
namespace {

using state::test_support::open_db;
using vantro::testing::must;

tool_api::ProcessHandoff shell(const std::string& script) {
  common::SpawnOptions options{.program = "/bin/sh", .args = {"-c", script}};
  options.contain = true;
  return {must(common::ChildProcess::spawn(options)), {}, {}, {}};
}

std::shared_ptr<TaskService> make_service(const state::StateDb& db, const std::filesystem::path& dir,
                                          const std::shared_ptr<const objects::ObjectStore>& objects) {
  auto hub = tasks::TaskHub::create(std::make_shared<const state::StateDb>(db), objects, dir / "task-output");
  EXPECT_TRUE(hub) << (hub ? "" : hub.error());
  return std::make_shared<TaskService>(std::move(*hub));
}

class TaskServiceTest : public state::test_support::DbTest {
 protected:
  void SetUp() override {
    ws = workspace();
    conversation = session(ws.workspace_id).session_id;
    service = make_service(db, dir.path(), store);
  }

  std::string start(const std::string& script, const std::optional<common::SessionId>& in = std::nullopt) {
    tool_api::ProcessTaskRequest request{.spec = {.program = "/bin/sh", .args = {"-c", script}},
                                         .call_id = "call-1",
                                         .session_id = in.value_or(conversation),
                                         .turn_id = common::TurnId::generate(),
                                         .turn_scoped = true};
    return must(service->start_process(std::move(request), shell(script)));
  }

  task::TaskRow row(const std::string& id) const { return must(db.task_get(must(task::TaskId::from_str(id)))); }

  // Until the runner has claimed the task; the claim is the runner's first step.
  void wait_running(const std::string& id) const {
    while (row(id).state == task::TaskState::queued) std::this_thread::yield();
  }

  std::int64_t notices(const std::string& id, std::string_view state) const {
    return count("SELECT COUNT(*) FROM mailbox WHERE client_request_id = 'task:" + id + ":" + std::string(state) + "'");
  }

  std::shared_ptr<const objects::ObjectStore> store =
      std::make_shared<objects::FsObjectStore>(must(objects::FsObjectStore::create(dir.path() / "objects")));
  store::WorkspaceRow ws;
  common::SessionId conversation;
  std::shared_ptr<TaskService> service;
};

TEST_F(TaskServiceTest, AProcessTaskEndsWithItsOutputResultAndOneNotification) {
  const std::string id = start("printf abc; printf '\\377' >&2; exit 3");
  service->hub().wait_idle();
  const task::TaskRow done = row(id);
  EXPECT_EQ(done.state, task::TaskState::failed);
  EXPECT_EQ(done.error, "process exited with code 3");
  EXPECT_TRUE(std::holds_alternative<task::trigger::Tool>(done.trigger));
  EXPECT_EQ(std::get<task::ProcessSpec>(done.executor).env.size(), 0U);
  const auto& result = std::get<task::ProcessResult>(*done.result);
  EXPECT_EQ(result.exit_code, 3);
  EXPECT_EQ(result.output_chars, 4U);  // the invalid byte counts as one replacement
  ASSERT_TRUE(result.output_object_id);
  EXPECT_EQ(must(store->size(*result.output_object_id)), 4U);
  EXPECT_EQ(notices(id, "failed"), 1);

  auto log = must(service->runtime_task_log({ws.workspace_id, id}));
  EXPECT_EQ(log.kind, api::RuntimeTaskKind::process);
  EXPECT_EQ(log.text, "abc\xef\xbf\xbd");
  EXPECT_EQ(log.result, log.text);
  EXPECT_FALSE(log.truncated);
  EXPECT_EQ(log.error, "process exited with code 3");

  auto listed = must(service->list_tasks(conversation));
  ASSERT_EQ(listed.size(), 1U);
  EXPECT_EQ(listed[0].state, "failed");
  EXPECT_EQ(listed[0].program, "/bin/sh");
  // A second finish into the same state is refused: one notice only.
  EXPECT_FALSE(service->hub().finish(done.task_id, task::TaskState::running, task::TaskState::failed, std::nullopt,
                                     std::string("again")));
  EXPECT_EQ(notices(id, "failed"), 1);
}

TEST_F(TaskServiceTest, OutputPastTheSpoolLimitIsCountedButNotKept) {
  service->hub().set_spool_limit(1000);
  const std::string id = start("head -c 5000 /dev/zero | tr '\\000' x");
  service->hub().wait_idle();
  const task::TaskRow done = row(id);
  EXPECT_EQ(done.state, task::TaskState::succeeded);
  const auto& result = std::get<task::ProcessResult>(*done.result);
  EXPECT_EQ(result.output_chars, 5000U);
  const std::string note =
      "\n[output truncated: the task wrote more than 1000 bytes; the rest was counted but not kept]\n";
  std::ifstream spool(service->hub().spool_path(done.task_id), std::ios::binary);
  const std::string kept((std::istreambuf_iterator<char>(spool)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept, std::string(1000, 'x') + note);
  ASSERT_TRUE(result.output_object_id);
  EXPECT_EQ(must(store->size(*result.output_object_id)), kept.size());
}

TEST_F(TaskServiceTest, CharactersCutBetweenReadsAreCountedOnce) {
  // 10,000 three-byte characters and a four-byte one, written at once: the reads cut characters apart.
  std::string text;
  for (int i = 0; i < 10000; ++i) text += "\xe4\xb8\xad";
  text += "\xf0\x9f\x98\x80";
  const auto file = dir.path() / "wide.txt";
  std::ofstream(file, std::ios::binary) << text;
  const std::string id = start("cat " + file.string() + "; printf '\\342\\202'");
  service->hub().wait_idle();
  const task::TaskRow done = row(id);
  const auto& result = std::get<task::ProcessResult>(*done.result);
  // The unfinished character at the very end counts as one replacement.
  EXPECT_EQ(result.output_chars, 10002U);
}

TEST_F(TaskServiceTest, AStopEndsTheWholeGroupAlsoAfterThePipesClosed) {
  // The command closes its output and leaves a grandchild behind; the stop must still reach both.
  const std::string id =
      start("sleep 1000 & echo $! > " + (dir.path() / "pid").string() + "; exec >/dev/null 2>&1; wait");
  wait_running(id);
  while (!std::filesystem::exists(dir.path() / "pid") || std::filesystem::file_size(dir.path() / "pid") == 0)
    std::this_thread::yield();
  std::string pid_text;
  std::ifstream(dir.path() / "pid") >> pid_text;
  const int grandchild = vantro::testing::pidfd_of(pid_text);
  ASSERT_GE(grandchild, 0);

  ASSERT_TRUE(service->stop_task(conversation, id));
  service->hub().wait_idle();
  EXPECT_EQ(row(id).state, task::TaskState::cancelled);
  EXPECT_EQ(row(id).error, "stopped by request");
  EXPECT_TRUE(vantro::testing::process_ends(grandchild));
  ::close(grandchild);
  // An ended task stays as it is.
  EXPECT_TRUE(service->stop_task(conversation, id));
  EXPECT_EQ(notices(id, "cancelled"), 1);
}

TEST_F(TaskServiceTest, EightLiveProcessTasksAreTheLimitAndARefusedCommandDoesNotRunOn) {
  task::NewTask live{.workspace_id = ws.workspace_id, .notification_session_id = conversation};
  for (int i = 0; i < 7; ++i) (void)must(db.task_insert(live));
  task::NewTask agent = live;
  agent.executor = task::AgentSpec{.prompt = "p", .agent = "general"};
  for (int i = 0; i < 5; ++i) (void)must(db.task_insert(agent));
  const std::string eighth = start("sleep 1000");

  tool_api::ProcessHandoff refused = shell("echo $$; exec sleep 1000");
  std::string pid_text;
  std::stop_source got;
  (void)refused.process.pump({.stop = got.get_token(), .wait_for_exit = false},
                             [&](common::Stream, std::string_view b) {
                               pid_text += b;
                               got.request_stop();
                             });
  const int refused_pid = vantro::testing::pidfd_of(pid_text);
  ASSERT_GE(refused_pid, 0);
  const auto before = count("SELECT COUNT(*) FROM task");
  auto answer = service->start_process(
      {.spec = {.program = "sleep"}, .session_id = conversation, .turn_id = common::TurnId::generate()},
      std::move(refused));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "this conversation already has 8 active process tasks; stop one first");
  EXPECT_EQ(count("SELECT COUNT(*) FROM task"), before);
  EXPECT_TRUE(vantro::testing::process_ends(refused_pid));
  ::close(refused_pid);
  ASSERT_TRUE(service->stop_task(conversation, eighth));
  service->hub().wait_idle();
}

// Nine commands handed over at once: eight run as tasks, the ninth is refused and does not run on untracked.
TEST_F(TaskServiceTest, NineAtOnceGiveEightTasksAndOneEndedRefusal) {
  std::vector<std::expected<std::string, std::string>> answers(9);
  std::vector<int> pids(9, -1);
  {
    std::vector<std::jthread> starts;
    for (std::size_t i = 0; i < answers.size(); ++i)
      starts.emplace_back([&, i] {
        tool_api::ProcessHandoff handoff = shell("echo $$; exec sleep 1000");
        std::string pid_text;
        std::stop_source got;
        (void)handoff.process.pump({.stop = got.get_token(), .wait_for_exit = false},
                                   [&](common::Stream, std::string_view b) {
                                     pid_text += b;
                                     got.request_stop();
                                   });
        pids[i] = vantro::testing::pidfd_of(pid_text);
        answers[i] = service->start_process(
            {.spec = {.program = "/bin/sh"}, .session_id = conversation, .turn_id = common::TurnId::generate()},
            std::move(handoff));
      });
  }
  std::size_t refused = 0;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    ASSERT_GE(pids[i], 0);
    if (answers[i]) continue;
    ++refused;
    EXPECT_EQ(answers[i].error(), "this conversation already has 8 active process tasks; stop one first");
    EXPECT_TRUE(vantro::testing::process_ends(pids[i]));
  }
  EXPECT_EQ(refused, 1U);
  EXPECT_EQ(count("SELECT COUNT(*) FROM task"), 8);
  for (const auto& answer : answers) {
    if (answer) {
      ASSERT_TRUE(service->stop_task(conversation, *answer));
    }
  }
  service->hub().wait_idle();
  for (std::size_t i = 0; i < answers.size(); ++i) {
    EXPECT_TRUE(vantro::testing::process_ends(pids[i]));
    ::close(pids[i]);
  }
}

TEST_F(TaskServiceTest, AConversationReachesOnlyItsOwnTasks) {
  const auto other = session(ws.workspace_id).session_id;
  const std::string id = start("exit 0", other);
  service->hub().wait_idle();
  const std::string none = "no task " + id + " in this conversation";
  EXPECT_EQ(service->stop_task(conversation, id).error(), none);
  EXPECT_EQ(service->send_message(conversation, id, "hi").error(), none);
  EXPECT_EQ(must(service->list_tasks(conversation)).size(), 0U);
  EXPECT_EQ(service->send_message(other, id, "hi").error(), "task " + id + " is not an agent");
  EXPECT_EQ(row(id).state, task::TaskState::succeeded);
  EXPECT_EQ(row(id).error, std::nullopt);

  // A live task without a runner in this process cannot be stopped from here.
  const auto orphan = must(db.task_insert({.workspace_id = ws.workspace_id, .notification_session_id = conversation}));
  EXPECT_EQ(service->stop_task(conversation, orphan.task_id.to_string()).error(),
            "task " + orphan.task_id.to_string() +
                " is not running in this process; cross-process control is not "
                "available yet");
}

TEST_F(TaskServiceTest, TaskOperationErrorsAndPages) {
  const std::string id = start("exit 0");
  service->hub().wait_idle();
  for (int i = 0; i < 2; ++i) (void)start("exit 1");
  service->hub().wait_idle();
  struct Case {
    std::string task_id;
    common::WorkspaceId workspace;
    std::string code;
  };
  const Case cases[] = {
      {"nope", ws.workspace_id, "task_id_invalid"},
      {common::TaskId::generate().to_string(), ws.workspace_id, "task_not_found"},
      {id, workspace("other").workspace_id, "task_workspace_mismatch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    auto stopped = service->runtime_task_stop({c.workspace, c.task_id});
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().code, c.code);
    auto log = service->runtime_task_log({c.workspace, c.task_id});
    ASSERT_FALSE(log);
    EXPECT_EQ(log.error().code, c.code);
  }
  auto page = must(service->runtime_task_list({ws.workspace_id, 0, 0}));
  EXPECT_EQ(page.stopped.size(), 1U);
  EXPECT_EQ(page.stopped_total, 3U);
  EXPECT_EQ(page.stopped[0].detail, "process exited with code 1");
  EXPECT_EQ(page.stopped[0].title, "/bin/sh -c exit 1");
  page = must(service->runtime_task_list({ws.workspace_id, 2, 500}));
  ASSERT_EQ(page.stopped.size(), 1U);
  EXPECT_EQ(page.stopped[0].task_id, id);
}

TEST_F(TaskServiceTest, JobsAreCheckedStoredRunUnderTheirPolicyAndDeleted) {
  std::filesystem::create_directories(std::filesystem::path(ws.path) / "src");
  auto request = [&](std::string title, std::string executor, std::string schedule) {
    return api::TaskJobCreateReq{.workspace_id = ws.workspace_id,
                                 .title = std::move(title),
                                 .executor = must(codec::read_json<api::TaskJobExecutor>(executor)),
                                 .schedule = must(codec::read_json<api::TaskJobSchedule>(schedule)),
                                 .concurrency_policy = api::TaskJobConcurrencyPolicy::forbid};
  };
  const std::string sleeper = R"({"kind":"process","program":"/bin/sh","args":["-c","sleep 1000"],"cwd":"src"})";
  struct Case {
    api::TaskJobCreateReq req;
    std::string code;
    std::string fallback;
  };
  const Case cases[] = {
      {request("  ", sleeper, R"({"kind":"cron","expression":"x","timezone":"UTC"})"), "task_job_invalid",
       "Job 名称不能为空"},
      {request("j", sleeper, R"({"kind":"cron","expression":"* * * *","timezone":"UTC"})"), "task_job_schedule_invalid",
       "cron 必须包含 5 段：分钟 小时 日期 月份 星期"},
      {request("j", sleeper, R"({"kind":"cron","expression":"* * * * *","timezone":" UTC"})"),
       "task_job_schedule_invalid", "未知时区： UTC"},
      {request("j", sleeper, R"({"kind":"once","at":"2000-01-01T00:00:00Z"})"), "task_job_schedule_invalid",
       "单次运行时间必须晚于当前时间"},
      {request("j", R"({"kind":"process","program":" "})", R"({"kind":"manual"})"), "task_job_invalid",
       "可执行程序不能为空"},
      {request("j", R"({"kind":"agent","profile":"general","prompt":" "})", R"({"kind":"manual"})"), "task_job_invalid",
       "Agent profile 和任务描述不能为空"},
      {request("j", R"({"kind":"process","program":"ls","cwd":".."})", R"({"kind":"manual"})"), "task_job_cwd_invalid",
       "工作目录必须位于当前工作区内"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fallback);
    auto created = service->task_job_create(c.req);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().code, c.code);
    EXPECT_EQ(created.error().message.fallback, c.fallback);
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM job"), 0);

  auto job = must(service->task_job_create(request(" nightly ", sleeper, R"({"kind":"manual"})")));
  EXPECT_EQ(job.title, "nightly");
  EXPECT_EQ(codec::write_json(job.executor),
            R"({"kind":"process","program":"/bin/sh","args":["-c","sleep 1000"],"cwd":")" +
                std::filesystem::canonical(std::filesystem::path(ws.path) / "src").string() + "\"}");
  EXPECT_EQ(must(service->task_job_list({ws.workspace_id})).size(), 1U);
  EXPECT_FALSE(must(service->task_job_set_enabled({ws.workspace_id, job.job_id, false})).enabled);

  // A disabled job still runs by hand; forbid refuses a second live run.
  auto run = must(service->task_job_run({ws.workspace_id, job.job_id}));
  EXPECT_EQ(run.job_id, job.job_id);
  auto second = service->task_job_run({ws.workspace_id, job.job_id});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().code, "task_job_run_conflict");
  EXPECT_EQ(second.error().message.fallback, "job " + job.job_id + " already has an active run");
  ASSERT_TRUE(service->runtime_task_stop({ws.workspace_id, run.task_id}));
  service->hub().wait_idle();
  EXPECT_EQ(row(run.task_id).state, task::TaskState::cancelled);

  // Another workspace names the job in vain.
  const auto elsewhere = workspace("elsewhere").workspace_id;
  EXPECT_EQ(service->task_job_run({elsewhere, job.job_id}).error().code, "task_job_workspace_mismatch");
  EXPECT_EQ(service->task_job_set_enabled({elsewhere, job.job_id, true}).error().code, "task_job_workspace_mismatch");
  EXPECT_EQ(service->task_job_delete({elsewhere, job.job_id}).error().code, "task_job_workspace_mismatch");
  EXPECT_EQ(count("SELECT COUNT(*) FROM task WHERE job_id = '" + job.job_id + "'"), 1);
  EXPECT_FALSE(must(db.job_get(must(task::JobId::from_str(job.job_id)))).enabled);

  ASSERT_TRUE(service->task_job_delete({ws.workspace_id, job.job_id}));
  auto again = service->task_job_delete({ws.workspace_id, job.job_id});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, "task_job_not_found");
  EXPECT_EQ(service->task_job_set_enabled({ws.workspace_id, "nope", true}).error().code, "job_id_invalid");
}

// A home may hold a once job whose time lies past the years the scheduler counts in (an earlier build
// stored any RFC 3339 year): it is still listed with its time as stored, and such a time is refused when asked for.
TEST_F(TaskServiceTest, AStoredOnceTimePastTheSchedulersYearsIsListedAsStored) {
  std::filesystem::create_directories(ws.path);
  auto job = must(service->task_job_create({.workspace_id = ws.workspace_id,
                                            .title = "far",
                                            .executor = api::task_job_executor::Process{.program = "true"},
                                            .schedule = api::task_job_schedule::Manual{},
                                            .concurrency_policy = api::TaskJobConcurrencyPolicy::forbid}));
  sql(R"(UPDATE job SET schedule = '{"kind":"once","at":"2700-01-01T00:00:00Z"}' WHERE job_id = ')" + job.job_id + "'");
  auto listed = must(service->task_job_list({ws.workspace_id}));
  ASSERT_EQ(listed.size(), 1U);
  EXPECT_EQ(codec::write_json(listed[0].schedule), R"({"kind":"once","at":"2700-01-01T00:00:00Z"})");

  auto far = service->task_job_create(
      {.workspace_id = ws.workspace_id,
       .title = "far",
       .executor = api::task_job_executor::Process{.program = "true"},
       .schedule = must(codec::read_json<api::TaskJobSchedule>(R"({"kind":"once","at":"2700-01-01T00:00:00Z"})")),
       .concurrency_policy = api::TaskJobConcurrencyPolicy::forbid});
  ASSERT_FALSE(far);
  EXPECT_EQ(far.error().code, "task_job_schedule_invalid");
  EXPECT_EQ(far.error().message.fallback, "单次运行时间无效：input is out of range");
}

// Variables given to a background command or sent with a job never reach state.db's bytes.
TEST_F(TaskServiceTest, NoTaskEnvironmentIsStored) {
  std::filesystem::create_directories(ws.path);
  const std::string executor =
      R"({"kind":"process","program":"/bin/sh","args":["-c","exit 0"],"env":{"JOB_TOKEN":"s3cret-77"}})";
  auto job = must(service->task_job_create({.workspace_id = ws.workspace_id,
                                            .title = "with env",
                                            .executor = must(codec::read_json<api::TaskJobExecutor>(executor)),
                                            .schedule = api::task_job_schedule::Manual{},
                                            .concurrency_policy = api::TaskJobConcurrencyPolicy::forbid}));
  (void)must(service->task_job_run({ws.workspace_id, job.job_id}));

  common::SpawnOptions options{.program = "/bin/sh", .args = {"-c", "printf %s \"$JOB_TOKEN\" > seen"}};
  options.cwd = dir.path();
  options.contain = true;
  options.env.set.emplace_back("JOB_TOKEN", "s3cret-78");
  tool_api::ProcessTaskRequest request{.spec = {.program = "/bin/sh", .env = {{"JOB_TOKEN", "s3cret-78"}}},
                                       .session_id = conversation,
                                       .turn_id = common::TurnId::generate()};
  const std::string id =
      must(service->start_process(std::move(request), {must(common::ChildProcess::spawn(options)), {}, {}, {}}));
  service->hub().wait_idle();
  EXPECT_EQ(row(id).state, task::TaskState::succeeded);
  std::string seen;
  std::ifstream(dir.path() / "seen") >> seen;
  EXPECT_EQ(seen, "s3cret-78");

  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    if (!entry.path().filename().string().starts_with("state.db")) continue;
    std::ifstream file(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.find("s3cret-7"), std::string::npos) << entry.path();
  }
}

TEST_F(TaskServiceTest, APromotedShellCommandRunsOnAsATaskTheTaskToolsSee) {
  const auto fifo = dir.path() / "go";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  tool_api::ToolContext context;
  context.session_id = conversation;
  context.turn_id = common::TurnId::generate();
  context.call_id = "call-7";
  context.cwd = dir.path();
  context.workspace_root = dir.path();
  context.objects = store;
  context.tasks = service;
  const shell::ShellTool tool(shell::default_shell_backend(),
                              shell::ShellTimings{.promote_after = std::chrono::milliseconds(200)});
  auto answer = tool.execute(context, R"({"command":"printf early; read _ < go; printf late"})");
  ASSERT_TRUE(answer) << answer.error().message();
  const std::string text = answer->joined_text();
  ASSERT_TRUE(text.starts_with("Command started as background task ")) << text;
  const std::string id = text.substr(std::string_view("Command started as background task ").size(), 36);

  wait_running(id);
  tool_api::ToolSet tools;
  for (auto& made : session_tools::session_tools()) tools.insert(std::move(made));
  auto listed = tools.find("task_list")->execute(context, "{}");
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->joined_text(), "task_id  state  executor\n" + id + "  running  process");

  std::ofstream(fifo) << "\n";
  service->hub().wait_idle();
  EXPECT_EQ(row(id).state, task::TaskState::succeeded);
  EXPECT_EQ(notices(id, "succeeded"), 1);
  auto log = must(service->runtime_task_log({ws.workspace_id, id}));
  EXPECT_TRUE(log.text.starts_with("Output collected before promotion:")) << log.text;
  EXPECT_TRUE(log.text.ends_with("late")) << log.text;
  auto stopped = tools.find("task_stop")->execute(context, R"({"task_id":")" + id + R"("})");
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->joined_text(), "Stop requested for background task " + id + ".");
}

// A stand-in engine in a forked process: starts one background command, reports its task id, waits to die.
[[noreturn]] void engine_with_a_task(const std::filesystem::path& dir, const common::WorkspaceId& workspace,
                                     const common::SessionId& session, int out) {
  state::StateDb db = open_db(dir, common::system_clock());
  auto objects = std::make_shared<objects::FsObjectStore>(must(objects::FsObjectStore::create(dir / "objects")));
  auto service = make_service(db, dir, objects);
  (void)workspace;
  auto id = service->start_process(
      {.spec = {.program = "/bin/sh"}, .session_id = session, .turn_id = common::TurnId::generate()},
      shell("echo $$; exec sleep 1000"));
  if (!id) ::_exit(1);
  const auto spool = service->hub().spool_path(must(task::TaskId::from_str(*id)));
  std::error_code ec;
  while (std::filesystem::file_size(spool, ec) == 0 || ec) std::this_thread::yield();
  if (common::write_all(out, *id + "\n")) ::_exit(1);
  for (;;) ::pause();
}

TEST_F(TaskServiceTest, AKilledEnginesTasksAreInterruptedAtTheNextStartAndALiveOnesAreKept) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  const pid_t engine = ::fork();
  ASSERT_GE(engine, 0);
  if (engine == 0) engine_with_a_task(dir.path(), ws.workspace_id, conversation, fds[1]);
  ::close(fds[1]);
  std::string line;
  char buffer[128];
  for (ssize_t got; !line.ends_with('\n') && (got = ::read(fds[0], buffer, sizeof buffer)) > 0;)
    line.append(buffer, static_cast<std::size_t>(got));
  ::close(fds[0]);
  ASSERT_TRUE(line.ends_with('\n'));
  const std::string id = line.substr(0, line.size() - 1);
  std::string spooled;
  std::ifstream(service->hub().spool_path(must(task::TaskId::from_str(id)))) >> spooled;
  const int command = vantro::testing::pidfd_of(spooled);
  ASSERT_GE(command, 0);

  // Another engine starting on the same state leaves the running engine's task alone.
  EXPECT_EQ(must(service->hub().interrupt_leftovers()), 0U);
  EXPECT_EQ(row(id).state, task::TaskState::running);

  ::kill(engine, SIGKILL);
  ::waitpid(engine, nullptr, 0);
  // The dead engine's command does not run on unowned.
  EXPECT_TRUE(vantro::testing::process_ends(command));
  ::close(command);
  EXPECT_EQ(must(service->hub().interrupt_leftovers()), 1U);
  const task::TaskRow left = row(id);
  EXPECT_EQ(left.state, task::TaskState::interrupted);
  EXPECT_EQ(left.error, "runtime restarted before the task completed");
  EXPECT_EQ(notices(id, "interrupted"), 1);
  // The output spooled before the crash is kept.
  auto log = must(service->runtime_task_log({ws.workspace_id, id}));
  EXPECT_EQ(log.text, spooled + "\n");
}

}  // namespace
}  // namespace vantro::engine
