// The shell tool running real commands through bash: statuses, refusals, the time limit and cancellation
// ending the whole group, the working folder, the environment, output order, decoding and storage, and
// the hand-over to an in-memory task runtime.
#include "vantro/shell/shell_tool.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <thread>

#include "vantro/codec/writer.hpp"
#include "vantro/common/unique_fd.hpp"
#include "vantro/objects/fs_object_store.hpp"
#include "vantro/shell/output_spool.hpp"
#include "vantro/testing/expected.hpp"
#include "vantro/testing/processes.hpp"
#include "vantro/testing/temp_dir.hpp"
#include "vantro/tool_api/start_gate.hpp"
#include "vantro/tool_api/task_runtime.hpp"
#include "vantro/tool_api/tool_context.hpp"

namespace vantro::shell {
namespace {

using namespace std::chrono_literals;
using vantro::testing::pidfd_of;
using vantro::testing::process_ends;

// Records what the tool emits live, and can act on it (a handshake with the command).
class Sink final : public tool_api::OutputSink {
 public:
  std::function<void(tool_api::OutputStream, std::string_view)> on_emit;
  mutable std::vector<std::pair<tool_api::OutputStream, std::string>> chunks;

  void emit(tool_api::OutputStream stream, std::string_view text) const override {
    chunks.emplace_back(stream, std::string(text));
    if (on_emit) on_emit(stream, text);
  }
  std::string text_of(tool_api::OutputStream stream) const {
    std::string all;
    for (const auto& [s, text] : chunks) {
      if (s == stream) all += text;
    }
    return all;
  }
};

// A pidfd for each process id that a command prints on a line of its own, opened while it runs. Whatever
// is still running when the test ends is killed.
class PrintedProcesses {
 public:
  PrintedProcesses() = default;
  PrintedProcesses(const PrintedProcesses&) = delete;
  PrintedProcesses& operator=(const PrintedProcesses&) = delete;
  ~PrintedProcesses() {
    for (int fd : pidfds_) {
      ::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
      ::close(fd);
    }
  }

  void take(std::string_view text) {
    pending_ += text;
    for (std::size_t lf; (lf = pending_.find('\n')) != std::string::npos; pending_.erase(0, lf + 1)) {
      if (const int fd = pidfd_of(std::string_view(pending_).substr(0, lf)); fd >= 0) pidfds_.push_back(fd);
    }
  }
  std::size_t count() const { return pidfds_.size(); }
  // True when every one has ended (or ends soon).
  bool all_end() const {
    bool ended = true;
    for (int fd : pidfds_) ended = process_ends(fd) && ended;
    return ended;
  }

 private:
  std::string pending_;
  std::vector<int> pidfds_;
};

// Takes over handed processes and keeps them for the test to read.
class MemoryRuntime final : public tool_api::TaskRuntime {
 public:
  std::optional<std::string> refusal;
  std::vector<tool_api::ProcessTaskRequest> requests;
  std::vector<tool_api::ProcessHandoff> handoffs;

  std::expected<std::string, std::string> start_process(tool_api::ProcessTaskRequest request,
                                                        tool_api::ProcessHandoff handoff) override {
    requests.push_back(std::move(request));
    handoffs.push_back(std::move(handoff));
    if (refusal) return std::unexpected(*refusal);
    return "task-" + std::to_string(requests.size());
  }
};

class ShellToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto store = objects::FsObjectStore::create(dir_.path() / "objects");
    VANTRO_ASSERT_OK(store);
    store_ = std::make_shared<objects::FsObjectStore>(std::move(*store));
    std::filesystem::create_directories(dir_ / "work/sub");
    cwd_ = std::filesystem::canonical(dir_ / "work");
    ctx_.cwd = cwd_;
    ctx_.workspace_root = cwd_;
    ctx_.objects = store_;
    ctx_.output = sink_;
    ctx_.call_id = "call-1";
    // One fifo per pause: a command reopening the fifo it just read could meet the last writer still there.
    for (const char* name : {"f", "f2"}) ASSERT_EQ(::mkfifo((cwd_ / name).c_str(), 0600), 0);
  }

  // The arguments of a call with only `command`.
  static std::string command_args(std::string_view command) {
    return codec::to_json(codec::JsonDocument::object({{"command", std::string(command)}}));
  }

  tool_api::ToolResult run(std::string_view arguments, ShellTimings timings = {}) const {
    return ShellTool(backend_, timings).execute(ctx_, arguments);
  }

  // The command's turn to go on: it waits in `read _ < f` (or f2).
  void release(const char* fifo = "f") const {
    common::UniqueFd fd(::open((cwd_ / fifo).c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_FALSE(common::write_all(fd.get(), "\n"));
  }

  std::string stored(const tool_api::ToolOutput& output) const {
    if (output.objects.empty()) return "(nothing stored)";
    auto bytes = store_->read(output.objects.front().object_id);
    return bytes ? *bytes : "(unreadable: " + bytes.error().message() + ")";
  }

  std::string header(std::string_view command, std::string_view status) const {
    return "command: " + std::string(command) + "\ncwd: " + cwd_.string() + "\nstatus: " + std::string(status) + "\n";
  }

  vantro::testing::TempDir dir_;
  std::shared_ptr<objects::FsObjectStore> store_;
  std::shared_ptr<Sink> sink_ = std::make_shared<Sink>();
  std::filesystem::path cwd_;
  tool_api::ToolContext ctx_;
  ShellBackend backend_ = default_shell_backend();
};

TEST_F(ShellToolTest, StatusesAndOutcomes) {
  struct Case {
    std::string command;
    std::string text;  // the whole result text, or its start when `prefix_only`
    transcript::ToolOutcome outcome;
    bool prefix_only = false;
  };
  const std::vector<Case> cases{
      {"true", header("true", "exit 0") + "\n--- stdout (empty) ---\n", transcript::ToolOutcome::Ok},
      {"echo oops >&2; exit 1",
       header("echo oops >&2; exit 1", "exit 1") + "\n--- stdout (empty) ---\n\n--- stderr (5 chars) ---\noops\n\n",
       transcript::ToolOutcome::Failed},
      {"printf 'a\\nb'; exit 3", header("printf 'a\\nb'; exit 3", "exit 3") + "\n--- stdout (3 chars) ---\na\nb\n",
       transcript::ToolOutcome::Failed},
      {"kill -KILL $$", header("kill -KILL $$", "signal 9 (Killed)"), transcript::ToolOutcome::Failed, true},
      // The shell reports its own syntax error: only a single trailing "&" is refused.
      {"echo hi &&", header("echo hi &&", "exit 2"), transcript::ToolOutcome::Failed, true},
      // No stdin is given: a reader meets its end at once instead of waiting for the time limit.
      {"cat; echo end:$?", header("cat; echo end:$?", "exit 0") + "\n--- stdout (6 chars) ---\nend:0\n\n",
       transcript::ToolOutcome::Ok},
      {"no-such-program-xyz --version",
       header("no-such-program-xyz --version", "exit 127") + "\n--- stdout (empty) ---\n\n--- stderr (",
       transcript::ToolOutcome::Failed, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    auto result = run(command_args(c.command));
    VANTRO_ASSERT_OK(result);
    const std::string text = result->joined_text();
    if (c.prefix_only) {
      EXPECT_TRUE(text.starts_with(c.text)) << text;
    } else {
      EXPECT_EQ(text, c.text);
    }
    EXPECT_EQ(result->outcome, c.outcome);
  }
  auto missing = run(R"({"command":"no-such-program-xyz --version"})");
  VANTRO_ASSERT_OK(missing);
  EXPECT_TRUE(
      missing->joined_text().ends_with("\n\n--- no-such-program-xyz is not on the PATH ---\n- Check with "
                                       "`command -v no-such-program-xyz`.\n- If it is a project dependency, "
                                       "install the project's dependencies and retry.\n- If it is installed "
                                       "somewhere unusual, call it by its full path."))
      << missing->joined_text();
}

TEST_F(ShellToolTest, NothingIsStoredForASilentCommandAndStderrIsStored) {
  auto silent = run(R"({"command":"true"})");
  VANTRO_ASSERT_OK(silent);
  EXPECT_TRUE(silent->objects.empty());
  EXPECT_TRUE(silent->displays.empty());
  auto noisy = run(R"({"command":"echo oops >&2; exit 1"})");
  VANTRO_ASSERT_OK(noisy);
  EXPECT_EQ(stored(*noisy), "oops\n");
  ASSERT_EQ(noisy->displays.size(), 1u);
}

// An output that cannot be stored fails the call with the store's reason, not with a result that names it.
TEST_F(ShellToolTest, AnOutputThatCannotBeStoredFailsTheCall) {
  std::filesystem::remove_all(store_->root() / "tmp");
  auto lost = run(R"({"command":"echo lost"})");
  ASSERT_FALSE(lost);
  EXPECT_TRUE(lost.error().is<tool_api::ToolError::Objects>()) << lost.error().message();
  EXPECT_NE(lost.error().message().find("No such file or directory"), std::string::npos) << lost.error().message();
}

TEST_F(ShellToolTest, RefusedBeforeStarting) {
  struct Case {
    std::string_view arguments;
    std::string_view text;
  };
  for (const Case& c : std::initializer_list<Case>{
           {R"({"command":"   "})", "command is required"},
           // the shell would get only "touch started", not the command the policy judged
           {R"({"command":"touch started\u0000; echo judged"})", "command must not contain a NUL character"},
           {R"({"command":"touch started; sleep 5 &"})",
            "Do not append `&` to detach a process from vantro; use background: true so the process gets a task id, "
            "durable output, and can be stopped."},
           {R"({"command":"&"})",
            "Do not append `&` to detach a process from vantro; use background: true so the process gets a task id, "
            "durable output, and can be stopped."},
           {R"({"command":"touch started; npm run dev"})",
            "touch started; npm run dev looks like it never exits (a package script that serves). shell waits for the "
            "command to finish and this deployment has no background task runtime. Ask the user to run it in their "
            "own terminal, or run a one-shot equivalent."},
       }) {
    SCOPED_TRACE(c.arguments);
    auto result = run(c.arguments);
    VANTRO_ASSERT_OK(result);
    EXPECT_EQ(result->joined_text(), c.text);
    EXPECT_EQ(result->outcome, transcript::ToolOutcome::Failed);
    EXPECT_FALSE(std::filesystem::exists(cwd_ / "started"));
  }
  // Started, then ended at once.
  auto background = run(R"({"command":"sleep 1000","background":true})");
  VANTRO_ASSERT_OK(background);
  EXPECT_EQ(background->joined_text(), "background was requested, but this deployment has no background task runtime");
  EXPECT_EQ(background->outcome, transcript::ToolOutcome::Failed);
  auto bad = run(R"({"path":"x"})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "invalid arguments: missing field `command` at line 1 column 12");
}

TEST_F(ShellToolTest, TimeLimitEndsTheWholeGroup) {
  int grandchild = -1;
  sink_->on_emit = [&](tool_api::OutputStream, std::string_view text) {
    if (grandchild < 0) grandchild = pidfd_of(text);
  };
  auto result = run(R"({"command":"sleep 1000 & echo $!; wait","timeout_ms":300})");
  VANTRO_ASSERT_OK(result);
  EXPECT_EQ(result->outcome, transcript::ToolOutcome::TimedOut);
  const std::string text = result->joined_text();
  EXPECT_TRUE(text.starts_with(header("sleep 1000 & echo $!; wait", "timed out after 300ms and was killed"))) << text;
  EXPECT_TRUE(text.ends_with(
      "\n--- what to do about the timeout ---\n- If it was meant to keep running, retry with background: true so it "
      "gets a task id, durable output, and can be stopped.\n- If it is a slow build, test or install that does "
      "finish, retry with a larger timeout_ms.\n- If it was waiting for input, it will never get any here."))
      << text;
  ASSERT_GE(grandchild, 0);
  EXPECT_TRUE(process_ends(grandchild));
  ::close(grandchild);
}

TEST_F(ShellToolTest, CancellationEndsTheWholeGroup) {
  std::stop_source stop;
  ctx_.cancel = stop.get_token();
  int grandchild = -1;
  sink_->on_emit = [&](tool_api::OutputStream, std::string_view text) {
    grandchild = pidfd_of(text);
    stop.request_stop();
  };
  auto result = run(R"({"command":"trap '' TERM; sleep 1000 & echo $!; wait"})", ShellTimings{.kill_grace = 50ms});
  VANTRO_ASSERT_OK(result);
  EXPECT_EQ(result->outcome, transcript::ToolOutcome::Cancelled);
  EXPECT_TRUE(result->joined_text().starts_with(header("trap '' TERM; sleep 1000 & echo $!; wait", "interrupted")));
  // What was read before the stop is stored.
  EXPECT_EQ(stored(*result).back(), '\n');
  ASSERT_GE(grandchild, 0);
  EXPECT_TRUE(process_ends(grandchild));
  ::close(grandchild);
}

// Processes that leave the command's group (setsid) or lose their parent (a double fork) end with the
// command, whether it exits, times out or is cancelled.
TEST_F(ShellToolTest, EveryDescendantEndsWithTheCommand) {
  const std::string starts = "setsid sleep 1000 & echo $!; sh -c 'sleep 1000 & echo $!'; sleep 1000 & echo $!; ";
  struct Case {
    std::string_view name;
    std::string_view rest;
    std::optional<int> timeout_ms;
    transcript::ToolOutcome outcome;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"exits", "read _ < f; echo done", std::nullopt, transcript::ToolOutcome::Ok},
           {"times out", "read _ < f2", 300, transcript::ToolOutcome::TimedOut},
           {"cancelled", "read _ < f2", std::nullopt, transcript::ToolOutcome::Cancelled},
       }) {
    SCOPED_TRACE(c.name);
    PrintedProcesses printed;
    std::stop_source stop;
    ctx_.cancel = stop.get_token();
    sink_->on_emit = [&](tool_api::OutputStream stream, std::string_view text) {
      if (stream != tool_api::OutputStream::Stdout || printed.count() == 3) return;
      printed.take(text);
      if (printed.count() < 3) return;
      if (c.outcome == transcript::ToolOutcome::Ok) release();
      if (c.outcome == transcript::ToolOutcome::Cancelled) stop.request_stop();
    };
    codec::JsonDocument args = codec::JsonDocument::object({{"command", starts + std::string(c.rest)}});
    if (c.timeout_ms) args.insert_or_assign("timeout_ms", *c.timeout_ms);
    auto result = run(codec::to_json(args), ShellTimings{.kill_grace = 50ms});
    VANTRO_ASSERT_OK(result);
    EXPECT_EQ(result->outcome, c.outcome) << result->joined_text();
    ASSERT_EQ(printed.count(), 3u);
    EXPECT_TRUE(printed.all_end());
  }
}

// The engine killed with SIGKILL while a command runs (a forked helper stands in for it): the command and
// everything it started end too.
TEST_F(ShellToolTest, CommandsEndWhenTheEngineIsKilled) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  const pid_t engine = ::fork();
  ASSERT_GE(engine, 0);
  if (engine == 0) {
    ::close(fds[0]);
    sink_->on_emit = [&](tool_api::OutputStream, std::string_view text) { (void)common::write_all(fds[1], text); };
    (void)run(
        command_args("echo $$; setsid sleep 1000 & echo $!; sh -c 'sleep 1000 & echo $!'; "
                     "sleep 1000 & echo $!; wait"));
    ::_exit(0);
  }
  ::close(fds[1]);
  PrintedProcesses printed;
  char buffer[256];
  while (printed.count() < 4) {
    const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
    if (got <= 0) break;
    printed.take(std::string_view(buffer, static_cast<std::size_t>(got)));
  }
  ::close(fds[0]);
  ::kill(engine, SIGKILL);
  ::waitpid(engine, nullptr, 0);
  ASSERT_EQ(printed.count(), 4u);
  EXPECT_TRUE(printed.all_end());
}

// A command readied on its supervisor runs only once its gate passes: not while the start is stored, not at all
// when it was not, and not when the engine is killed before the gate.
TEST_F(ShellToolTest, AHeldCommandRunsOnlyOnceItsGatePasses) {
  const auto marker = cwd_ / "ran";
  for (const bool stored : {true, false}) {
    SCOPED_TRACE(stored);
    std::filesystem::remove(marker);
    bool ran_before = true;
    ctx_.start_gate = std::make_shared<tool_api::StartGate>([&] {
      // A command let go too early has the time to leave its marker meanwhile.
      for (int i = 0; i < 20 && !std::filesystem::exists(marker); ++i) std::this_thread::sleep_for(10ms);
      ran_before = std::filesystem::exists(marker);
      return stored;
    });
    auto out = run(command_args("touch ran"));
    VANTRO_ASSERT_OK(out);
    EXPECT_FALSE(ran_before);
    EXPECT_EQ(std::filesystem::exists(marker), stored);
    EXPECT_EQ(out->outcome, stored ? transcript::ToolOutcome::Ok : transcript::ToolOutcome::Failed);
  }

  std::filesystem::remove(marker);
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  const pid_t engine = ::fork();
  ASSERT_GE(engine, 0);
  if (engine == 0) {
    ::close(fds[0]);
    // Tells the processes it started (the command's supervisor) and waits to be killed.
    ctx_.start_gate = std::make_shared<tool_api::StartGate>([&] {
      std::string children;
      for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream in(task.path() / "children");
        for (std::string pid; in >> pid;) children += pid + "\n";
      }
      (void)common::write_all(fds[1], children + "readied\n");
      for (;;) ::pause();
      return true;
    });
    (void)run(command_args("touch ran"));
    ::_exit(0);
  }
  ::close(fds[1]);
  PrintedProcesses printed;
  std::string said;
  char buffer[256];
  while (!said.ends_with("readied\n")) {
    const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
    if (got <= 0) break;
    said.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fds[0]);
  printed.take(said);
  ::kill(engine, SIGKILL);
  ::waitpid(engine, nullptr, 0);
  ASSERT_GE(printed.count(), 1u) << said;
  EXPECT_TRUE(printed.all_end());
  EXPECT_FALSE(std::filesystem::exists(marker));
}

// A stop asked for while the start is stored comes before anything of the command ran: it never runs.
TEST_F(ShellToolTest, AHeldCommandStoppedAtItsGateNeverRuns) {
  // A command let go has its group written down at its go.
  struct CountingLedger final : common::ProcessLedger {
    std::optional<std::int64_t> record(const common::ProcessGroupMark&) override { return ++recorded; }
    void erase(std::int64_t) override {}
    std::int64_t recorded = 0;
  };
  auto ledger = std::make_shared<CountingLedger>();
  ctx_.processes = ledger;
  std::stop_source stop;
  ctx_.cancel = stop.get_token();
  ctx_.start_gate = std::make_shared<tool_api::StartGate>([&] { return stop.request_stop(); });
  auto out = run(command_args("touch ran"));
  VANTRO_ASSERT_OK(out);
  EXPECT_EQ(out->outcome, transcript::ToolOutcome::Cancelled) << out->joined_text();
  EXPECT_EQ(ledger->recorded, 0);
  EXPECT_FALSE(std::filesystem::exists(cwd_ / "ran"));
}

// A finished command's supervisor is reaped, and its group let go, only once its output goes: the result is
// stored first.
TEST_F(ShellToolTest, AFinishedCommandsSupervisorIsReapedWhenItsOutputGoes) {
  struct CountingLedger final : common::ProcessLedger {
    std::optional<std::int64_t> record(const common::ProcessGroupMark&) override { return ++recorded; }
    void erase(std::int64_t) override { ++erased; }
    std::int64_t recorded = 0;
    std::int64_t erased = 0;
  };
  auto ledger = std::make_shared<CountingLedger>();
  ctx_.processes = ledger;
  auto out = run(command_args("exit 3"));
  VANTRO_ASSERT_OK(out);
  EXPECT_EQ(out->outcome, transcript::ToolOutcome::Failed);
  EXPECT_EQ(ledger->recorded, 1);
  // The reap waits for the output where the supervisor's report of the end came ahead of its own end; under load
  // the two can come together, and the wait reaps then. Either way the group is erased once, by the time it goes.
  EXPECT_LE(ledger->erased, 1);
  out->ends_after_result.reset();
  EXPECT_EQ(ledger->erased, 1);
}

TEST_F(ShellToolTest, WorkingFolder) {
  auto relative = run(R"({"command":"pwd","path":"sub"})");
  VANTRO_ASSERT_OK(relative);
  const std::string sub = (cwd_ / "sub").string();
  EXPECT_TRUE(relative->joined_text().starts_with("command: pwd\ncwd: " + sub + "\nstatus: exit 0\n"));
  EXPECT_EQ(stored(*relative), sub + "\n");

  auto missing = run(R"({"command":"pwd","path":"missing"})");
  VANTRO_ASSERT_OK(missing);
  EXPECT_EQ(missing->outcome, transcript::ToolOutcome::Failed);
  EXPECT_EQ(missing->joined_text(), "cannot run Bash (" + backend_.program.string() +
                                        "): " + (cwd_ / "missing").string() + ": No such file or directory");
}

TEST_F(ShellToolTest, EnvironmentLosesSecretsAndGainsProgramFolders) {
  ::setenv("GITHUB_TOKEN", "ghp-secret", 1);
  ::setenv("OPENAI_API_KEY", "sk-secret", 1);
  ::setenv("VANTRO_MASTER_KEY", "master-secret", 1);
  ::setenv("AWS_SECRET_ACCESS_KEY", "aws-secret", 1);
  ::setenv("TOKENIZER_PATH", "/tok", 1);
  const std::string path = ::getenv("PATH") != nullptr ? ::getenv("PATH") : "";
  const std::string first_entry = path.substr(0, path.find(':'));
  ctx_.path_dirs = {"/opt/rt-a/bin", first_entry, "/opt/rt-b/bin"};
  auto result = run(R"({"command":"env"})");
  VANTRO_ASSERT_OK(result);
  const std::string env = stored(*result);
  EXPECT_EQ(env.find("secret"), std::string::npos);
  EXPECT_NE(env.find("\nTOKENIZER_PATH=/tok\n"), std::string::npos);
  EXPECT_NE(env.find("PATH=" + path + ":/opt/rt-a/bin:/opt/rt-b/bin\n"), std::string::npos) << env;
}

TEST_F(ShellToolTest, StreamsKeepTheirOwnPiecesAndTheStoredTextKeepsArrivalOrder) {
  sink_->on_emit = [&](tool_api::OutputStream, std::string_view text) {
    if (text == "a\n") release("f");
    if (text == "b\n") release("f2");
  };
  const std::string command = "echo a; read _ < f; echo b >&2; read _ < f2; echo c";
  auto result = run(command_args(command));
  VANTRO_ASSERT_OK(result);
  EXPECT_EQ(result->joined_text(),
            header(command, "exit 0") + "\n--- stdout (4 chars) ---\na\nc\n\n\n--- stderr (2 chars) ---\nb\n\n");
  EXPECT_EQ(stored(*result), "a\nb\nc\n");
  EXPECT_EQ(sink_->chunks,
            (std::vector<std::pair<tool_api::OutputStream, std::string>>{{tool_api::OutputStream::Stdout, "a\n"},
                                                                         {tool_api::OutputStream::Stderr, "b\n"},
                                                                         {tool_api::OutputStream::Stdout, "c\n"}}));
}

// One stream closed early while the other goes on, and a child that writes after the shell's own output
// and is waited for: everything is stored, in the order it came.
TEST_F(ShellToolTest, OutputAfterOneStreamClosedOrFromAWaitedChildIsStored) {
  sink_->on_emit = [&](tool_api::OutputStream, std::string_view text) {
    if (text == "e1\n") release("f");
    if (text == "a\n") release("f2");
  };
  auto closed = run(command_args("echo o1; exec >&-; echo e1 >&2; read _ < f; echo e2 >&2"));
  VANTRO_ASSERT_OK(closed);
  EXPECT_EQ(stored(*closed), "o1\ne1\ne2\n");
  auto waited = run(command_args("(read _ < f2; echo late) & echo a; wait"));
  VANTRO_ASSERT_OK(waited);
  EXPECT_EQ(stored(*waited), "a\nlate\n");
  EXPECT_NE(waited->joined_text().find("--- stdout (7 chars) ---\na\nlate\n"), std::string::npos);
}

TEST_F(ShellToolTest, CharacterSplitAcrossReadsStaysWhole) {
  sink_->on_emit = [&](tool_api::OutputStream, std::string_view text) {
    if (text == "x") release();
  };
  auto result = run(command_args("printf 'x\\303'; read _ < f; printf '\\251y'"));
  VANTRO_ASSERT_OK(result);
  EXPECT_EQ(sink_->text_of(tool_api::OutputStream::Stdout), "x\u00e9y");
  EXPECT_EQ(stored(*result), "x\u00e9y");
  EXPECT_NE(result->joined_text().find("--- stdout (3 chars) ---\nx\u00e9y\n"), std::string::npos);
}

TEST_F(ShellToolTest, BinaryOutputIsReplacedNotLost) {
  auto result = run(command_args("printf 'ok\\377\\000end'"));
  VANTRO_ASSERT_OK(result);
  const std::string expected = std::string("ok\uFFFD") + '\0' + "end";
  EXPECT_EQ(stored(*result), expected);
  EXPECT_NE(result->joined_text().find("--- stdout (7 chars) ---\n" + expected + "\n"), std::string::npos);
}

TEST_F(ShellToolTest, HugeOutputIsCutInTheTextAndStoredWhole) {
  auto result = run(R"({"command":"seq 1 1000000"})");
  VANTRO_ASSERT_OK(result);
  std::string expected;
  for (int i = 1; i <= 1000000; ++i) expected += std::to_string(i) + "\n";
  EXPECT_EQ(stored(*result), expected);
  ASSERT_EQ(result->displays.size(), 1u);
  EXPECT_EQ(std::get<transcript::tool_display::Output>(result->displays.front()),
            (transcript::tool_display::Output{result->objects.front().object_id.to_string(), 6888896, true}));
  const std::string text = result->joined_text();
  EXPECT_LT(text.size(), 20000u);
  EXPECT_NE(text.find("characters omitted from the middle; head and tail kept]\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("999999\n1000000\n\n")) << text.substr(text.size() - 100);
}

// Far more output than is kept: the stored text is its start and its end with a line naming what was left
// out between them; the card still counts every character.
TEST_F(ShellToolTest, StoredOutputKeepsTheStartAndTheEndOfAFlood) {
  constexpr std::size_t kHead = kSpoolHeadBytes;
  constexpr std::size_t kTail = kSpoolTailBytes;
  auto result = run(R"({"command":"seq 1 5000000"})");
  VANTRO_ASSERT_OK(result);
  std::string all;
  for (int i = 1; i <= 5000000; ++i) all += std::to_string(i) + "\n";
  const std::size_t omitted = all.size() - kHead - kTail;
  const std::string head = all.substr(0, kHead);
  const std::string expected = fmt::format(
                                   "\u2026 {} characters omitted of {} total at line {}; 5000000 lines in all "
                                   "\u2026\n",
                                   omitted, all.size(), std::ranges::count(head, '\n') + 3) +
                               head +
                               fmt::format(
                                   "\n\u2026 {} characters omitted of {} total; the start and the end are "
                                   "kept \u2026\n",
                                   omitted, all.size()) +
                               all.substr(all.size() - kTail);
  const std::string kept = stored(*result);
  EXPECT_TRUE(kept == expected) << kept.size() << " bytes stored, " << expected.size() << " expected";
  ASSERT_EQ(result->displays.size(), 1u);
  EXPECT_EQ(std::get<transcript::tool_display::Output>(result->displays.front()).total_chars, all.size());
}

TEST_F(ShellToolTest, PromotionHandsOverEveryByteOnce) {
  auto runtime = std::make_shared<MemoryRuntime>();
  ctx_.tasks = runtime;
  // Large parts with many multi-byte characters, and a character cut exactly where the command pauses.
  std::string part1;
  std::string part2 = "\xAC";
  for (int i = 0; part1.size() < 300000; ++i) part1 += "line " + std::to_string(i) + " caf\u00e9 \u20ac\U0001F600\n";
  part1 += "\xE2\x82";
  for (int i = 0; part2.size() < 300000; ++i) part2 += "more " + std::to_string(i) + " \u00e9\u00e9\u00e9\n";
  dir_.write("work/part1", part1);
  dir_.write("work/part2", part2);

  const std::string command = "cat part1; read _ < f; cat part2";
  auto result = run(command_args(command), ShellTimings{.promote_after = 300ms});
  VANTRO_ASSERT_OK(result);
  EXPECT_EQ(result->joined_text(),
            "Command started as background task task-1 because it was still running after 60 seconds. Its completion "
            "notification \u2014 including an output preview \u2014 arrives automatically; keep working and do not "
            "poll. Use task_stop to stop it.");
  ASSERT_EQ(runtime->handoffs.size(), 1u);
  tool_api::ProcessHandoff& handoff = runtime->handoffs.front();
  EXPECT_TRUE(handoff.preface.starts_with("Output collected before promotion:\ncommand: " + command +
                                          "\ncwd: " + cwd_.string() + "\n\n--- stdout ("));
  const tool_api::ProcessTaskRequest& request = runtime->requests.front();
  EXPECT_TRUE(request.turn_scoped);
  EXPECT_EQ(request.call_id, "call-1");
  EXPECT_EQ(request.spec.args.back(), command);
  EXPECT_EQ(request.spec.cwd, cwd_.string());

  // The runtime reads on from where the tool stopped. The command may still be writing part1 into a
  // full pipe, so the pause is released while the runtime reads, not before.
  std::thread releaser([&] { release(); });
  std::string rest;
  auto pumped = handoff.process.pump({}, [&](common::Stream stream, std::string_view bytes) {
    if (stream == common::Stream::Stdout) rest += bytes;
  });
  releaser.join();
  VANTRO_ASSERT_OK(pumped);
  const std::string seen = sink_->text_of(tool_api::OutputStream::Stdout) + handoff.pending_stdout + rest;
  EXPECT_TRUE(seen == part1 + part2) << "got " << seen.size() << " bytes of " << part1.size() + part2.size();
}

TEST_F(ShellToolTest, BackgroundStarts) {
  auto runtime = std::make_shared<MemoryRuntime>();
  ctx_.tasks = runtime;
  auto asked = run(R"({"command":"sleep 1000","background":true})");
  VANTRO_ASSERT_OK(asked);
  EXPECT_TRUE(asked->joined_text().starts_with(
      "Command started as background task task-1 because background was requested. Its completion"));
  auto server = run(R"({"command":": npm run dev"})");
  VANTRO_ASSERT_OK(server);
  EXPECT_TRUE(
      server->joined_text().starts_with("Command started as background task task-2 because a package script "
                                        "that serves. "));
  ASSERT_EQ(runtime->requests.size(), 2u);
  EXPECT_TRUE(runtime->requests[0].turn_scoped);
  EXPECT_FALSE(runtime->requests[1].turn_scoped);
  EXPECT_EQ(runtime->handoffs[0].preface, "");

  runtime->refusal = "this conversation already has 8 active process tasks; stop one first";
  auto refused = run(R"({"command":"sleep 1000","background":true})");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "this conversation already has 8 active process tasks; stop one first");
}

TEST_F(ShellToolTest, Definition) {
  const ShellTool tool(backend_);
  const tool_api::ToolDefinition def = tool.definition();
  EXPECT_EQ(def.name, "shell");
  EXPECT_TRUE(def.description.starts_with("Run a POSIX shell command with Bash. Terminating commands return status"));
  EXPECT_EQ(codec::to_json(def.input_schema),
            R"({"type":"object","properties":{"command":{"type":"string","minLength":1,"description":)"
            R"("A POSIX shell command, executed by Bash"},"description":{"type":"string","description":)"
            R"("One sentence shown to the user when asking for permission"},"path":{"type":"string",)"
            R"("description":"Directory to run in; defaults to the working directory"},"timeout_ms":)"
            R"({"type":"integer","minimum":1000,"maximum":60000,"description":"Default 30000, maximum 60000"},)"
            R"("background":{"type":"boolean","default":false,"description":)"
            R"("Start as a durable background task and return its task id immediately"}},)"
            R"("required":["command"],"additionalProperties":false})");
  EXPECT_EQ(tool.identity().effect, tool_api::ToolEffect::SideEffect);
  EXPECT_TRUE(tool.modifies_workspace());
}

}  // namespace
}  // namespace vantro::shell
