// Real children: exit statuses, both pipes without deadlock, stdin, the environment, spawn failures,
// and the whole group ended at a time limit, a stop or destruction.
#include "vantro/common/child_process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../src/spare_supervisor.hpp"
#include "vantro/common/confinement.hpp"
#include "vantro/common/process_tree.hpp"
#include "vantro/testing/expected.hpp"
#include "vantro/testing/processes.hpp"
#include "vantro/testing/temp_dir.hpp"

namespace vantro::common {
namespace {

// A file written here and then run: its descriptor must not stay open in a supervisor another thread forks
// meanwhile, or the exec fails with "text file busy" instead of the error the test looks for.
void write_closed_on_exec(const std::filesystem::path& path, std::string_view text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fd);
}

using namespace std::chrono_literals;
using vantro::testing::pidfd_of;
using vantro::testing::process_ends;

SpawnOptions sh(std::string script) { return SpawnOptions{.program = "/bin/sh", .args = {"-c", std::move(script)}}; }

TEST(ChildProcess, ExitStatusTellsCodeFromSignal) {
  struct Case {
    std::string script;
    ExitStatus status;
    std::string_view text;
  };
  // A contained child's supervisor ends as the command did.
  for (bool contain : {false, true}) {
    for (const Case& c : std::initializer_list<Case>{
             {"exit 0", {ExitStatus::Kind::Code, 0}, "exit 0"},
             {"exit 3", {ExitStatus::Kind::Code, 3}, "exit 3"},
             {"exit 143", {ExitStatus::Kind::Code, 143}, "exit 143"},
             {"kill -TERM $$", {ExitStatus::Kind::Signal, SIGTERM}, "signal 15 (Terminated)"},
             {"kill -KILL $$", {ExitStatus::Kind::Signal, SIGKILL}, "signal 9 (Killed)"},
             {"kill -SEGV $$", {ExitStatus::Kind::Signal, SIGSEGV}, "signal 11 (Segmentation fault)"},
         }) {
      SCOPED_TRACE(std::string(c.script) + (contain ? " (contained)" : ""));
      SpawnOptions options = sh(c.script);
      options.contain = contain;
      auto run = run_process(options);
      VANTRO_ASSERT_OK(run);
      EXPECT_EQ(run->end, RunEnd::Exited);
      EXPECT_EQ(run->status, c.status);
      EXPECT_EQ(run->status.describe(), c.text);
      EXPECT_EQ(run->status.success(), c.status.value == 0 && c.status.kind == ExitStatus::Kind::Code);
    }
  }
}

TEST(ChildProcess, BothPipesFullAtOnceAndBoundedCapture) {
  // Each stream is far larger than a pipe buffer: reading one pipe to its end first would hang.
  auto run = run_process(sh("head -c 700000 /dev/zero >&2 & head -c 900000 /dev/zero; wait; echo tail >&2"),
                         RunOptions{.capture_limit = 1000});
  VANTRO_ASSERT_OK(run);
  EXPECT_EQ(run->out.total, 900000u);
  EXPECT_EQ(run->err.total, 700005u);
  EXPECT_EQ(run->out.bytes, std::string(1000, '\0'));
  EXPECT_TRUE(run->out.truncated());
  EXPECT_TRUE(run->err.truncated());
}

TEST(ChildProcess, StdinIsEmptyUnlessGiven) {
  auto closed = run_process(SpawnOptions{.program = "cat"});
  VANTRO_ASSERT_OK(closed);
  EXPECT_EQ(closed->out.total, 0u);

  // More than a pipe buffer each way: writing all of stdin before reading stdout would hang.
  std::string big(1 << 20, 'x');
  big += "end";
  auto echoed = run_process(SpawnOptions{.program = "cat", .stdin_data = big}, RunOptions{.capture_limit = 4 << 20});
  VANTRO_ASSERT_OK(echoed);
  EXPECT_EQ(echoed->out.bytes, big);

  // A child that never reads its stdin is no failure (and no SIGPIPE here).
  auto ignored = run_process(SpawnOptions{.program = "true", .stdin_data = big});
  VANTRO_ASSERT_OK(ignored);
  EXPECT_TRUE(ignored->status.success());
}

TEST(ChildProcess, StreamingPipesStayWithTheCaller) {
  auto child = ChildProcess::spawn(SpawnOptions{.program = "cat", .stdin_pipe = true});
  VANTRO_ASSERT_OK(child);
  UniqueFd in = child->take_stdin();
  ASSERT_FALSE(write_all(in.get(), "line one\n"));
  std::string seen;
  auto first = child->pump({.deadline = std::chrono::steady_clock::now() + 50ms},
                           [&](Stream, std::string_view bytes) { seen += bytes; });
  VANTRO_ASSERT_OK(first);
  EXPECT_EQ(*first, PumpEnd::Deadline);
  ASSERT_FALSE(write_all(in.get(), "line two\n"));
  in.reset();
  auto rest = child->pump({}, [&](Stream, std::string_view bytes) { seen += bytes; });
  VANTRO_ASSERT_OK(rest);
  EXPECT_EQ(*rest, PumpEnd::Done);
  EXPECT_EQ(seen, "line one\nline two\n");
  auto status = child->wait();
  VANTRO_ASSERT_OK(status);
  EXPECT_TRUE(status->success());
}

TEST(ChildProcess, EnvironmentAndWorkingFolder) {
  vantro::testing::TempDir dir;
  ::setenv("VANTRO_MASTER_KEY", "master", 1);
  ::setenv("OPENAI_API_KEY", "sk-test", 1);
  ::setenv("TOKENIZER_PATH", "/tok", 1);
  SpawnOptions options = sh("pwd; env");
  options.cwd = dir.path();
  options.env.set = {{"HOOK_EVENT", "pre_tool"}};
  options.env.path_additions = {"/opt/runtime/bin"};
  auto run = run_process(options);
  VANTRO_ASSERT_OK(run);
  const std::string& out = run->out.bytes;
  EXPECT_TRUE(out.starts_with(std::filesystem::canonical(dir.path()).string() + "\n")) << out;
  EXPECT_EQ(out.find("VANTRO_MASTER_KEY"), std::string::npos);
  EXPECT_EQ(out.find("sk-test"), std::string::npos);
  EXPECT_NE(out.find("\nTOKENIZER_PATH=/tok\n"), std::string::npos);
  EXPECT_NE(out.find("\nHOOK_EVENT=pre_tool\n"), std::string::npos);
  EXPECT_NE(out.find(":/opt/runtime/bin\n"), std::string::npos);
}

TEST(ChildProcess, InheritsNoOtherDescriptor) {
  UniqueFd leaked(::open("/dev/null", O_RDONLY));  // deliberately without O_CLOEXEC
  ASSERT_TRUE(leaked.valid());
  for (bool contain : {false, true}) {
    SpawnOptions options = sh("ls /proc/self/fd");
    options.contain = contain;
    auto run = run_process(options);
    VANTRO_ASSERT_OK(run);
    // 0, 1, 2 and the folder ls reads; not the supervisor's pipes either.
    EXPECT_EQ(run->out.bytes, "0\n1\n2\n3\n");
  }
}

// Passed descriptors arrive as 3, 4, ... in order, whatever numbers they have here, and nothing else does.
TEST(ChildProcess, PassedDescriptorsArriveInOrder) {
  vantro::testing::TempDir dir;
  std::ofstream(dir.path() / "a") << "first";
  std::ofstream(dir.path() / "b") << "second";
  UniqueFd a(::open((dir.path() / "a").c_str(), O_RDONLY | O_CLOEXEC));
  UniqueFd b(::open((dir.path() / "b").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(a.valid() && b.valid());
  SpawnOptions options = sh("cat /dev/fd/3; echo; cat /dev/fd/4; echo; ls /proc/self/fd");
  options.pass_fds = {b.get(), a.get()};
  auto run = run_process(options);
  VANTRO_ASSERT_OK(run);
  EXPECT_EQ(run->out.bytes, "second\nfirst\n0\n1\n2\n3\n4\n5\n");
  options.contain = true;
  EXPECT_FALSE(run_process(options));
}

// What the starter ignores, handles or blocks is none of the command's business: it starts with every
// signal at its default and none blocked.
TEST(ChildProcess, CommandStartsWithDefaultSignals) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction handle {};
  handle.sa_handler = [](int) {};
  struct sigaction old_pipe {};
  struct sigaction old_hup {};
  struct sigaction old_usr1 {};
  ::sigaction(SIGPIPE, &ignore, &old_pipe);
  ::sigaction(SIGHUP, &ignore, &old_hup);
  ::sigaction(SIGUSR1, &handle, &old_usr1);
  sigset_t blocked, old_mask;
  ::sigemptyset(&blocked);
  ::sigaddset(&blocked, SIGUSR2);
  ::sigaddset(&blocked, SIGRTMIN + 3);
  ::pthread_sigmask(SIG_BLOCK, &blocked, &old_mask);
  for (bool contain : {false, true}) {
    SCOPED_TRACE(contain ? "contained" : "plain");
    SpawnOptions options{.program = "grep", .args = {"-E", "^Sig(Blk|Ign):", "/proc/self/status"}};
    options.contain = contain;
    auto run = run_process(options);
    VANTRO_ASSERT_OK(run);
    unsigned long long blocked_mask = ~0ull, ignored_mask = ~0ull;
    ASSERT_EQ(std::sscanf(run->out.bytes.c_str(), "SigBlk:\t%llx\nSigIgn:\t%llx", &blocked_mask, &ignored_mask), 2)
        << run->out.bytes;
    EXPECT_EQ(blocked_mask, 0u);
    // Bits 31 and 32 are the C library's own two signals, which posix_spawn hands on ignored whatever it
    // is asked (and a glibc program takes back at need).
    EXPECT_EQ(ignored_mask & ~(3ull << 31), 0u) << run->out.bytes;
  }
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGPIPE, &old_pipe, nullptr);
  ::sigaction(SIGHUP, &old_hup, nullptr);
  ::sigaction(SIGUSR1, &old_usr1, nullptr);
}

TEST(ChildProcess, SpawnFailuresNameTheOperation) {
  vantro::testing::TempDir dir;
  const auto file = dir.write("plain", "not a program");
  struct Case {
    SpawnOptions options;
    std::string operation;
    std::errc code;
  };
  std::vector<Case> cases;
  cases.push_back({SpawnOptions{.program = "no-such-program-here"}, "spawn", std::errc::no_such_file_or_directory});
  cases.push_back({SpawnOptions{.program = file}, "spawn", std::errc::permission_denied});
  cases.push_back(
      {SpawnOptions{.program = "true", .cwd = dir / "missing"}, "chdir", std::errc::no_such_file_or_directory});
  cases.push_back({SpawnOptions{.program = "true", .cwd = file}, "chdir", std::errc::not_a_directory});
  for (Case& c : cases) {
    for (bool contain : {false, true}) {
      SCOPED_TRACE(c.options.program.string() + (contain ? " (contained)" : ""));
      c.options.contain = contain;
      auto run = run_process(c.options);
      ASSERT_FALSE(run);
      EXPECT_EQ(run.error().operation, c.operation);
      EXPECT_EQ(run.error().code, std::make_error_code(c.code));
    }
  }
}

TEST(ChildProcess, TimeLimitEndsTheWholeGroup) {
  // The grandchild keeps stdout open, so nothing ends before the limit.
  auto run = run_process(sh("sleep 1000 & echo $!; wait"), RunOptions{.timeout = 300ms, .grace = 100ms});
  VANTRO_ASSERT_OK(run);
  EXPECT_EQ(run->end, RunEnd::TimedOut);
  EXPECT_EQ(run->status, (ExitStatus{ExitStatus::Kind::Signal, SIGTERM}));
  const int grandchild = pidfd_of(run->out.bytes);
  // Already gone (no pidfd to take) or ending.
  EXPECT_TRUE(grandchild < 0 || process_ends(grandchild));
  if (grandchild >= 0) ::close(grandchild);
}

TEST(ChildProcess, StopAndDestructionEndTheWholeGroup) {
  for (bool by_stop : {true, false}) {
    SCOPED_TRACE(by_stop ? "stop" : "destruction");
    // The shell ignores TERM, so only the KILL after the grace period ends it.
    auto child = ChildProcess::spawn(sh("trap '' TERM; sleep 1000 & echo $!; wait"));
    VANTRO_ASSERT_OK(child);
    std::stop_source stop;
    int grandchild = -1;
    auto end = child->pump({.stop = stop.get_token()}, [&](Stream, std::string_view bytes) {
      grandchild = pidfd_of(bytes);
      stop.request_stop();
    });
    VANTRO_ASSERT_OK(end);
    EXPECT_EQ(*end, PumpEnd::Stopped);
    ASSERT_GE(grandchild, 0);
    if (by_stop) {
      auto status = child->terminate(50ms);
      VANTRO_ASSERT_OK(status);
      EXPECT_EQ(*status, (ExitStatus{ExitStatus::Kind::Signal, SIGKILL}));
    } else {
      ChildProcess dropped = std::move(*child);
    }
    EXPECT_TRUE(process_ends(grandchild));
    ::close(grandchild);
  }
}

// A contained child's processes that left its group (setsid) or lost their parent (a double fork) end with
// it: when it exits, at a stop, and when its owner drops it.
TEST(ChildProcess, ContainedChildLeavesNothingBehind) {
  const std::string starts = "setsid sleep 1000 & echo $!; sh -c 'sleep 1000 & echo $!'; ";
  enum class End { Exit, Stop, Drop };
  for (End how : {End::Exit, End::Stop, End::Drop}) {
    SCOPED_TRACE(static_cast<int>(how));
    // The shell (and what it starts) ignores TERM, so only the KILL after the grace period ends it.
    SpawnOptions options = sh(how == End::Exit ? starts + "read _; exit 5" : "trap '' TERM; " + starts + "read _");
    options.contain = true;
    options.stdin_pipe = true;
    auto child = ChildProcess::spawn(options);
    VANTRO_ASSERT_OK(child);
    UniqueFd in = child->take_stdin();
    std::stop_source stop;
    std::string printed;
    std::vector<int> pidfds;
    auto end = child->pump({.stop = stop.get_token()}, [&](Stream, std::string_view bytes) {
      printed += bytes;
      for (std::size_t lf; (lf = printed.find('\n')) != std::string::npos; printed.erase(0, lf + 1)) {
        pidfds.push_back(pidfd_of(printed.substr(0, lf)));
      }
      if (pidfds.size() < 2) return;
      // Exiting, the command leaves the pump to end by itself, once the supervisor ended the rest.
      if (how == End::Exit) {
        in.reset();
      } else {
        stop.request_stop();
      }
    });
    VANTRO_ASSERT_OK(end);
    ASSERT_EQ(pidfds.size(), 2u);
    if (how == End::Exit) {
      auto status = child->wait();
      VANTRO_ASSERT_OK(status);
      EXPECT_EQ(status->code(), 5);
    } else if (how == End::Stop) {
      auto status = child->terminate(50ms);
      VANTRO_ASSERT_OK(status);
      EXPECT_EQ(*status, (ExitStatus{ExitStatus::Kind::Signal, SIGKILL}));
    } else {
      ChildProcess dropped = std::move(*child);
    }
    for (int pidfd : pidfds) {
      ASSERT_GE(pidfd, 0);
      EXPECT_TRUE(process_ends(pidfd));
      ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
      ::close(pidfd);
    }
  }
}

// A supervisor killed from outside ends nothing itself: what its command started is left in its group, and goes
// with it whether its end is waited for, the command is stopped or the child is dropped.
TEST(ChildProcess, ContainedChildWhoseSupervisorIsKilledLeavesNothingOfItsGroup) {
  enum class End { Wait, Stop, Drop };
  for (End how : {End::Wait, End::Stop, End::Drop}) {
    SCOPED_TRACE(static_cast<int>(how));
    // TERM is ignored, so that only the group's KILL ends what is left.
    SpawnOptions options = sh("trap '' TERM; sleep 1000 > /dev/null & echo $!; read _");
    options.contain = true;
    options.stdin_pipe = true;
    auto child = ChildProcess::spawn(options);
    VANTRO_ASSERT_OK(child);
    UniqueFd in = child->take_stdin();
    std::stop_source stop;
    std::string printed;
    int left = -1;
    VANTRO_ASSERT_OK(child->pump({.stop = stop.get_token()}, [&](Stream, std::string_view bytes) {
      printed += bytes;
      if (const std::size_t lf = printed.find('\n'); lf != std::string::npos && left < 0) {
        left = pidfd_of(printed.substr(0, lf));
        stop.request_stop();
      }
    }));
    ASSERT_GE(left, 0);
    ASSERT_EQ(::kill(child->pid(), SIGKILL), 0);
    if (how == End::Wait) {
      VANTRO_ASSERT_OK(child->pump({}, [](Stream, std::string_view) {}));
      auto status = child->wait();
      VANTRO_ASSERT_OK(status);
      EXPECT_EQ(*status, (ExitStatus{ExitStatus::Kind::Signal, SIGKILL}));
    } else if (how == End::Stop) {
      VANTRO_ASSERT_OK(child->terminate(50ms));
    } else {
      ChildProcess dropped = std::move(*child);
    }
    EXPECT_TRUE(process_ends(left));
    ::syscall(SYS_pidfd_send_signal, left, SIGKILL, nullptr, 0);
    ::close(left);
  }
}

// A signal for a contained child's group reaches, through the supervisor, what left the group: here a
// process in a session of its own (it says so once there), while the shell itself ignores the signal and
// waits for it.
TEST(ChildProcess, ContainedGroupSignalReachesWhatLeftTheGroup) {
  SpawnOptions options =
      sh("trap '' TERM; setsid env --default-signal=TERM sh -c 'echo moved; exec sleep 1000' & wait $!; "
         "echo \"ended $?\"");
  options.contain = true;
  auto child = ChildProcess::spawn(options);
  VANTRO_ASSERT_OK(child);
  std::string printed;
  bool signalled = false;
  auto end = child->pump({.deadline = std::chrono::steady_clock::now() + 60s}, [&](Stream, std::string_view bytes) {
    printed += bytes;
    if (!signalled && printed.find('\n') != std::string::npos) {
      signalled = true;
      child->signal_group(SIGTERM);
    }
  });
  VANTRO_ASSERT_OK(end);
  EXPECT_EQ(*end, PumpEnd::Done);
  EXPECT_NE(printed.find("ended 143"), std::string::npos) << printed;
  auto status = child->wait();
  VANTRO_ASSERT_OK(status);
  EXPECT_EQ(status->code(), 0);
}

// A command that floods its own group with queued signals does not keep its supervisor from hearing the
// stop: what left the group still ends with it. Every process here ignores TERM, so only the supervisor's
// KILL ends what left the group.
TEST(ChildProcess, ContainedChildFloodingItsGroupWithSignalsLeavesNothingBehind) {
  SpawnOptions options =
      sh("trap '' TERM 34; setsid sleep 1000 & echo $!; i=0; "
         "while [ $i -lt 60000 ]; do kill -34 0 2>/dev/null; i=$((i + 1)); done; echo flooded; exec sleep 1000");
  options.contain = true;
  auto child = ChildProcess::spawn(options);
  VANTRO_ASSERT_OK(child);
  std::stop_source stop;
  std::string printed;
  auto end = child->pump({.stop = stop.get_token()}, [&](Stream, std::string_view bytes) {
    printed += bytes;
    if (printed.find("flooded\n") != std::string::npos) stop.request_stop();
  });
  VANTRO_ASSERT_OK(end);
  const int left = pidfd_of(printed);
  ASSERT_GE(left, 0) << printed;
  auto status = child->terminate(50ms);
  VANTRO_ASSERT_OK(status);
  EXPECT_EQ(*status, (ExitStatus{ExitStatus::Kind::Signal, SIGKILL}));
  EXPECT_TRUE(process_ends(left));
  ::syscall(SYS_pidfd_send_signal, left, SIGKILL, nullptr, 0);
  ::close(left);
}

// Under a stack limit as small as a starter may set, the supervisor still reads /proc: it ends what left
// the group and then itself, rather than waiting for that for good. Here it is started by hand, under
// prlimit; at such a limit the command itself now and then dies of SIGSEGV, which is its own end to mirror.
TEST(ChildProcess, SupervisorUnderASmallStackLimitStillEndsWhatLeftTheGroup) {
  const auto supervisor = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "vantro_supervisor";
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    int control[2] = {-1, -1};
    int report[2] = {-1, -1};
    ASSERT_EQ(::pipe2(control, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    const UniqueFd control_write(control[1]);
    const UniqueFd report_read(report[0]);
    const SpawnOptions options{
        .program = "prlimit",
        .args = {"--stack=16384", "--", supervisor.string(), "/usr/bin/setsid", "setsid", "-f", "sleep", "60"},
        .pass_fds = {control[0], report[1]}};
    auto run = run_process(options, RunOptions{.timeout = 20s, .grace = 100ms});
    ::close(control[0]);
    ::close(report[1]);
    VANTRO_ASSERT_OK(run);
    ASSERT_EQ(run->end, RunEnd::Exited);
    if (run->status.kind == ExitStatus::Kind::Signal) {
      EXPECT_EQ(run->status.value, SIGSEGV);
    } else {
      EXPECT_EQ(run->status.value, 0);
    }
  }
}

// A spare supervisor, started by hand: it reports a folder it cannot enter as the negated errno, and one
// whose control pipe ends before a whole request came starts nothing.
TEST(ChildProcess, SpareSupervisorStartsOnlyWhatItCan) {
  const auto supervisor = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "vantro_supervisor";
  const std::string texts("/no/such/folder\0/bin/true\0true\0", 31);
  const std::uint32_t head[7] = {static_cast<std::uint32_t>(texts.size()), 1, 0, 022, 0, 0, 0};
  const std::string whole = std::string(reinterpret_cast<const char*>(head), sizeof head) + texts;
  struct Case {
    std::string sent;
    int reported;
  };
  for (const Case& c : {Case{whole, -ENOENT}, Case{whole.substr(0, whole.size() - 3), 0}, Case{"", 0}}) {
    SCOPED_TRACE(c.sent.size());
    int control[2] = {-1, -1};
    int report[2] = {-1, -1};
    ASSERT_EQ(::pipe2(control, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    const UniqueFd report_read(report[0]);
    ASSERT_EQ(::write(control[1], c.sent.data(), c.sent.size()), static_cast<ssize_t>(c.sent.size()));
    ::close(control[1]);
    const SpawnOptions options{.program = supervisor, .args = {"-"}, .pass_fds = {control[0], report[1]}};
    auto run = run_process(options, RunOptions{.timeout = 20s});
    ::close(control[0]);
    ::close(report[1]);
    VANTRO_ASSERT_OK(run);
    EXPECT_EQ(run->status, (ExitStatus{ExitStatus::Kind::Code, 127}));
    int reported = 0;
    const ssize_t got = ::read(report_read.get(), &reported, sizeof reported);
    EXPECT_EQ(got, c.reported == 0 ? 0 : static_cast<ssize_t>(sizeof reported));
    EXPECT_EQ(reported, c.reported);
  }
}

// Rules given ahead are in force for a request that builds on them however far the spare got with them
// when the request came: here the request follows at once, behind thousands of them.
TEST(ChildProcess, SpareBuildsOnEveryRuleGivenAhead) {
  if (confinement_support() == ConfinementSupport::None) GTEST_SKIP() << "no Landlock on this kernel";
  const auto supervisor = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "vantro_supervisor";
  vantro::testing::TempDir dir;
  std::vector<std::string> ahead{"r/usr", "r/lib", "r/lib64", "r/etc"};
  for (int i = 0; i < 3000; ++i) {
    const std::filesystem::path file = dir.path() / std::to_string(i);
    std::ofstream(file) << i << ' ';
    ahead.push_back("R" + file.native());
  }
  { std::ofstream(dir.path() / "outside") << "outside"; }
  std::string texts;
  for (const std::string& rule : ahead) texts.append(rule).push_back('\0');
  const std::uint32_t head[7] = {static_cast<std::uint32_t>(texts.size()), 0, 0, 0,
                                 static_cast<std::uint32_t>(ahead.size()), 0, 7};
  const std::string given = std::string(reinterpret_cast<const char*>(head), sizeof head) + texts;
  struct Case {
    std::vector<std::string> files;
    std::string out;
    int code;
  };
  for (const Case& c : {Case{{"0", "2999"}, "0 2999 ", 0}, Case{{"2999", "outside"}, "2999 ", 1}}) {
    SCOPED_TRACE(c.files.back());
    std::vector<std::string> argv{"cat"};
    for (const std::string& f : c.files) argv.push_back((dir.path() / f).native());
    const std::vector<std::string> own;
    const std::string request = given + spare_request("/", std::nullopt, "/usr/bin/cat", argv, {}, &own, 0, 7);
    int control[2] = {-1, -1};
    int report[2] = {-1, -1};
    ASSERT_EQ(::pipe2(control, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    const UniqueFd report_read(report[0]);
    const SpawnOptions options{.program = supervisor, .args = {"-"}, .pass_fds = {control[0], report[1]}};
    // The control pipe stays open until the run is over: its end tells the spare to end the command.
    std::jthread writer([&] { (void)send_request(control[1], request); });
    auto run = run_process(options, RunOptions{.timeout = 20s});
    // A spare that ended early leaves the writer blocked: without a reader its write fails.
    ::close(control[0]);
    writer.join();
    ::close(control[1]);
    ::close(report[1]);
    VANTRO_ASSERT_OK(run);
    EXPECT_EQ(run->status, (ExitStatus{ExitStatus::Kind::Code, c.code}));
    EXPECT_EQ(run->out.bytes, c.out);
  }
}

// Keeps what it is told; its keys count from `first`.
struct RecordingLedger final : ProcessLedger {
  explicit RecordingLedger(std::int64_t first) : first_key(first) {}
  std::optional<std::int64_t> record(const ProcessGroupMark& mark) override {
    marks.push_back(mark);
    return first_key + static_cast<std::int64_t>(marks.size()) - 1;
  }
  void erase(std::int64_t key) override { erased.push_back(key); }

  std::int64_t first_key;
  std::vector<ProcessGroupMark> marks;
  std::vector<std::int64_t> erased;
};

// The group of a contained child is written down while it runs and forgotten when it is reaped.
TEST(ChildProcess, ContainedChildIsWrittenDownWhileItRuns) {
  auto ledger = std::make_shared<RecordingLedger>(41);
  SpawnOptions options = sh("exit 0");
  options.contain = true;
  options.ledger = ledger;
  auto child = ChildProcess::spawn(options);
  VANTRO_ASSERT_OK(child);
  ASSERT_EQ(ledger->marks.size(), 1u);
  const ProcessGroupMark mark = ledger->marks.front();
  EXPECT_EQ(mark.group, child->pid());
  EXPECT_EQ(mark.owner, ::getpid());
  EXPECT_EQ(mark.start_ticks, process_info(child->pid()).value_or(ProcessInfo{}).start_ticks);
  EXPECT_TRUE(ledger->erased.empty());
  VANTRO_ASSERT_OK(child->wait());
  EXPECT_EQ(ledger->erased, std::vector<std::int64_t>{41});

  // A command that cannot be executed leaves no record behind.
  vantro::testing::TempDir dir;
  const std::filesystem::path junk = dir.path() / "junk";
  write_closed_on_exec(junk, "\x01");
  std::filesystem::permissions(junk, std::filesystem::perms::owner_all);
  // The next spare may be starting: until its exec, its copy of this program's descriptors holds the file open.
  (void)wait_for_spare();
  options.program = junk;
  options.args = {};
  auto failed = ChildProcess::spawn(options);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, std::error_code(ENOEXEC, std::generic_category()));
  EXPECT_EQ(ledger->erased.size(), ledger->marks.size());
}

// A pumped contained command's end comes from its supervisor's report, ahead of the supervisor's own end:
// the status is the command's, and the record stays for as long as the supervisor is not reaped, which
// it is, with no zombie left, once the child goes. On a spare and on a supervisor started with it alike.
TEST(ChildProcess, ContainedEndReportedAheadKeepsTheRecordUntilTheReap) {
  vantro::testing::TempDir dir;
  struct Case {
    std::string script;
    bool named_folder;
    ExitStatus status;
  };
  const std::vector<Case> cases = {
      {"exit 7", true, {ExitStatus::Kind::Code, 7}},
      {"kill -KILL $$", true, {ExitStatus::Kind::Signal, SIGKILL}},
      {"sleep 0 & exit 5", false, {ExitStatus::Kind::Code, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    auto ledger = std::make_shared<RecordingLedger>(9);
    SpawnOptions options = sh(c.script);
    if (c.named_folder) options.cwd = dir.path();
    options.contain = true;
    options.ledger = ledger;
    auto child = ChildProcess::spawn(options);
    VANTRO_ASSERT_OK(child);
    const pid_t pid = child->pid();
    VANTRO_ASSERT_OK(child->pump({}, [](Stream, std::string_view) {}));
    EXPECT_EQ(child->wait().value_or(ExitStatus{}), c.status);
    siginfo_t info{};
    if (ledger->erased.empty()) {
      EXPECT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT), 0);
    }
    { const ChildProcess gone = std::move(*child); }
    EXPECT_EQ(ledger->erased, std::vector<std::int64_t>{9});
    EXPECT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
  }
}

// The command's end is the supervisor's to tell: a command that writes a word of its own on the
// supervisor's report pipe and ends later with another code is not taken at its word. It waits for its
// stdin to close, which comes only once its output pipes are done. Run as root, what this process starts
// from now on is without the capability that reaches any process's descriptors, as a user's would be.
TEST(ChildProcess, ContainedCommandCannotForgeItsEnd) {
  if (::geteuid() == 0) {
    ASSERT_EQ(::prctl(PR_CAPBSET_DROP, CAP_SYS_PTRACE, 0, 0, 0), 0);
  }
  SpawnOptions options = sh("printf '\\0\\0\\0\\0' > /proc/$PPID/fd/4; exec >&- 2>&-; read x; exit 3");
  options.contain = true;
  options.stdin_data = "";
  auto child = ChildProcess::spawn(options);
  VANTRO_ASSERT_OK(child);
  VANTRO_ASSERT_OK(child->pump({}, [](Stream, std::string_view) {}));
  EXPECT_EQ(child->wait().value_or(ExitStatus{}), (ExitStatus{ExitStatus::Kind::Code, 3}));
}

// A contained command in a named folder with stdin on /dev/null starts on a supervisor started ahead:
// it gets its folder, environment and arguments as a supervisor started with it hands them on, its end is
// mirrored, what it leaves is ended, and a command that cannot be executed leaves no record.
TEST(ChildProcess, ContainedCommandStartsOnASpareSupervisor) {
  vantro::testing::TempDir dir;
  const std::string folder = std::filesystem::canonical(dir.path()).string();
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  auto ledger = std::make_shared<RecordingLedger>(1);
  SpawnOptions options =
      sh("pwd; echo \"$SPARE_VAR\"; printf '%s|' \"$0\" \"$@\"; setsid sleep 1000 & echo $!; read _ < fifo; exit 3");
  options.args.insert(options.args.end(), {"zero", "one two", ""});
  options.cwd = folder;
  options.env.set = {{"SPARE_VAR", "spare value"}};
  options.contain = true;
  options.ledger = ledger;
  const pid_t spare = wait_for_spare();
  auto child = ChildProcess::spawn(options);
  VANTRO_ASSERT_OK(child);
  EXPECT_EQ(child->pid(), spare);
  ASSERT_EQ(ledger->marks.size(), 1u);
  EXPECT_EQ(ledger->marks[0].group, spare);
  EXPECT_EQ(ledger->marks[0].start_ticks, process_info(spare).value_or(ProcessInfo{}).start_ticks);
  // The command waits on the fifo until what it left behind is held by a pidfd.
  const std::string expected_head = folder + "\nspare value\nzero|one two||";
  std::string out;
  int sleeper = -1;
  VANTRO_ASSERT_OK(child->pump({}, [&](Stream, std::string_view bytes) {
    out += bytes;
    const std::size_t lf = out.find('\n', expected_head.size());
    if (sleeper >= 0 || !out.starts_with(expected_head) || lf == std::string::npos) return;
    sleeper = pidfd_of(out.substr(expected_head.size(), lf - expected_head.size()));
    ::close(::open((dir.path() / "fifo").c_str(), O_WRONLY | O_CLOEXEC));
  }));
  auto status = child->wait();
  VANTRO_ASSERT_OK(status);
  EXPECT_EQ(status->code(), 3);
  { const ChildProcess gone = std::move(*child); }
  EXPECT_EQ(ledger->erased, std::vector<std::int64_t>{1});
  ASSERT_GE(sleeper, 0) << out;
  EXPECT_TRUE(process_ends(sleeper));
  ::close(sleeper);

  // Killed by a signal, as a supervisor started with it would end.
  options = sh("kill -TERM $$");
  options.cwd = folder;
  options.contain = true;
  const pid_t for_signal = wait_for_spare();
  auto killed = ChildProcess::spawn(options);
  VANTRO_ASSERT_OK(killed);
  EXPECT_EQ(killed->pid(), for_signal);
  EXPECT_EQ(killed->wait().value_or(ExitStatus{}), (ExitStatus{ExitStatus::Kind::Signal, SIGTERM}));

  const std::filesystem::path junk = dir.path() / "junk";
  write_closed_on_exec(junk, "\x01");
  std::filesystem::permissions(junk, std::filesystem::perms::owner_all);
  options = SpawnOptions{.program = junk, .cwd = folder, .contain = true, .ledger = ledger};
  const pid_t next = wait_for_spare();
  auto failed = ChildProcess::spawn(options);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().operation, "spawn");
  EXPECT_EQ(failed.error().code, std::error_code(ENOEXEC, std::generic_category()));
  EXPECT_EQ(ledger->marks.back().group, next);
  EXPECT_EQ(ledger->erased.size(), ledger->marks.size());

  // A spare that died idle is passed over: the command starts on a supervisor of its own.
  const pid_t dead = wait_for_spare();
  ASSERT_EQ(::kill(dead, SIGKILL), 0);
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(dead), &info, WEXITED | WNOWAIT), 0);
  options = sh("exit 6");
  options.cwd = folder;
  options.contain = true;
  auto fresh = ChildProcess::spawn(options);
  VANTRO_ASSERT_OK(fresh);
  EXPECT_NE(fresh->pid(), dead);
  EXPECT_EQ(fresh->wait().value_or(ExitStatus{}).code(), 6);
}

// A held command runs only at go(), which writes its group down: until then nothing of it has run, and an object
// that goes first ends it unstarted, with nothing in the ledger. On a spare, on a supervisor of its own, and confined,
// where the go keeps the confinement.
TEST(ChildProcess, HeldCommandRunsOnlyAtItsGo) {
  vantro::testing::TempDir dir;
  vantro::testing::TempDir other;
  const std::filesystem::path folder = std::filesystem::canonical(dir.path());
  const std::filesystem::path marker = folder / "marker";
  struct Case {
    std::string name;
    bool spare;
    bool confined;
  };
  for (const Case& c :
       {Case{"spare", true, false}, Case{"own supervisor", false, false}, Case{"confined", true, true}}) {
    if (c.confined && confinement_support() == ConfinementSupport::None) continue;
    for (const bool go : {true, false}) {
      SCOPED_TRACE(c.name + (go ? ", gone ahead" : ", never gone ahead"));
      std::filesystem::remove(marker);
      std::filesystem::remove(other.path() / "outside");
      auto ledger = std::make_shared<RecordingLedger>(1);
      SpawnOptions options = sh(": > '" + marker.native() + "'; echo ran; touch '" +
                                (other.path() / "outside").native() + "' 2>/dev/null && echo outside; exit 0");
      options.contain = true;
      options.hold = true;
      options.ledger = ledger;
      pid_t spare = 0;
      if (c.spare) {
        options.cwd = folder;
        spare = wait_for_spare();
      }
      if (c.confined) options.confine = Confinement{};
      auto child = ChildProcess::spawn(options);
      VANTRO_ASSERT_OK(child);
      if (c.spare) {
        EXPECT_EQ(child->pid(), spare);
      }
      pollfd out{child->stdout_fd(), POLLIN, 0};
      EXPECT_EQ(::poll(&out, 1, 200), 0) << "the command ran before its go";
      EXPECT_FALSE(std::filesystem::exists(marker));
      if (!go) {
        {
          const ChildProcess gone = std::move(*child);
        }
        EXPECT_FALSE(std::filesystem::exists(marker));
        EXPECT_TRUE(ledger->marks.empty());
        EXPECT_TRUE(ledger->erased.empty());
        continue;
      }
      EXPECT_TRUE(ledger->marks.empty()) << "written down before its go";
      VANTRO_ASSERT_OK(child->go());
      ASSERT_EQ(ledger->marks.size(), 1U);
      EXPECT_EQ(ledger->marks[0].group, child->pid());
      std::string text;
      VANTRO_ASSERT_OK(child->pump({}, [&](Stream, std::string_view bytes) { text += bytes; }));
      EXPECT_EQ(child->wait().value_or(ExitStatus{}).code(), 0);
      EXPECT_EQ(text, c.confined ? "ran\n" : "ran\noutside\n");
      EXPECT_TRUE(std::filesystem::exists(marker));
    }
  }
}

// A held command that cannot start says so at its go, as spawn would.
TEST(ChildProcess, HeldCommandThatCannotStartSaysSoAtItsGo) {
  vantro::testing::TempDir dir;
  const std::filesystem::path junk = dir.path() / "junk";
  write_closed_on_exec(junk, "\x01");
  std::filesystem::permissions(junk, std::filesystem::perms::owner_all);
  for (const bool spare : {true, false}) {
    SCOPED_TRACE(spare ? "spare" : "own supervisor");
    SpawnOptions options{.program = junk, .contain = true, .hold = true};
    if (spare) {
      options.cwd = std::filesystem::canonical(dir.path());
      wait_for_spare();
    }
    auto child = ChildProcess::spawn(options);
    VANTRO_ASSERT_OK(child);
    auto went = child->go();
    ASSERT_FALSE(went);
    EXPECT_EQ(went.error().operation, "spawn");
    EXPECT_EQ(went.error().code, std::error_code(ENOEXEC, std::generic_category()));
  }
}

// A command on a spare gets this program's umask as it is at the command's start, not as it was when the
// spare started.
TEST(ChildProcess, CommandOnASpareGetsTheUmaskOfItsStart) {
  vantro::testing::TempDir dir;
  const mode_t before = ::umask(022);
  for (const mode_t mask : {mode_t{077}, mode_t{0}}) {
    SCOPED_TRACE(mask);
    const pid_t spare = wait_for_spare();
    ::umask(mask);
    SpawnOptions options = sh("umask");
    options.cwd = std::filesystem::canonical(dir.path());
    options.contain = true;
    auto child = ChildProcess::spawn(options);
    ::umask(022);
    VANTRO_ASSERT_OK(child);
    EXPECT_EQ(child->pid(), spare);
    std::string out;
    VANTRO_ASSERT_OK(child->pump({}, [&](Stream, std::string_view bytes) { out += bytes; }));
    VANTRO_ASSERT_OK(child->wait());
    char expected[8];
    std::snprintf(expected, sizeof expected, "%04o\n", static_cast<unsigned>(mask));
    EXPECT_EQ(out, expected);
  }
  ::umask(before);
}

// A contained command cannot be given descriptors, a spare ready for it or not: it is refused, not started
// without them.
TEST(ChildProcess, ContainedCommandWithDescriptorsIsRefusedBesideASpare) {
  vantro::testing::TempDir dir;
  int fds[2] = {-1, -1};
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  const UniqueFd read_end(fds[0]);
  const UniqueFd write_end(fds[1]);
  SpawnOptions options = sh("echo started >&3");
  options.cwd = std::filesystem::canonical(dir.path());
  options.contain = true;
  options.pass_fds = {write_end.get()};
  (void)wait_for_spare();
  auto child = ChildProcess::spawn(options);
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error().code, std::error_code(EINVAL, std::generic_category()));
}

// With no thread to be had for starting spares, a contained command still starts, on a supervisor of its own.
TEST(ChildProcess, ContainedCommandStartsWhenNoThreadCanBeMade) {
  if (::geteuid() != 0) GTEST_SKIP() << "forbidding threads in a child needs root's rights to give up";
  const auto out = vantro::testing::run_in_processes(1, [](int) -> std::string {
    const auto before = vantro::testing::forbid_threads();
    if (!before) return "cannot forbid threads here";
    // This process, the supervisor and its command, and nothing more.
    const rlimit three{3, before->rlim_max};
    if (::setrlimit(RLIMIT_NPROC, &three) != 0) return "cannot set the limit";
    SpawnOptions options = sh("exec sleep 1000");
    options.contain = true;
    try {
      auto child = ChildProcess::spawn(options);
      if (!child) return child.error().message();
      if (!child->terminate(std::chrono::milliseconds(0))) return "not ended";
      return "started";
    } catch (const std::system_error& e) {
      return std::string("threw: ") + e.what();
    }
  });
  EXPECT_EQ(out[0], "started");
}

TEST(ChildProcess, HostileChildren) {
  struct Case {
    const char* script;
    int code;
    std::uint64_t out_total;
    std::uint64_t err_total;
  };
  // A gigabyte on each stream at once; a child that closes its pipes and goes on; a grandchild that keeps
  // the pipes open after the child exits (the run ends with the child, the grandchild is not waited for).
  const std::vector<Case> cases = {
      {"head -c 1073741824 /dev/zero >&2 & head -c 1073741824 /dev/zero; wait", 0, 1u << 30, 1u << 30},
      {"exec >&- 2>&-; sleep 0.2; exit 4", 4, 0, 0},
      {"sleep 1000 & echo $!", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    auto run = run_process(sh(c.script), RunOptions{.timeout = 60s, .grace = 100ms, .capture_limit = 64});
    VANTRO_ASSERT_OK(run);
    EXPECT_EQ(run->end, RunEnd::Exited);
    EXPECT_EQ(run->status.code(), c.code);
    if (c.out_total > 0) {
      EXPECT_EQ(run->out.total, c.out_total);
    }
    EXPECT_EQ(run->err.total, c.err_total);
    EXPECT_LE(run->out.bytes.size(), 64u);
    const int grandchild = pidfd_of(run->out.bytes);
    if (grandchild >= 0) {
      // Left running (it is no longer read); the test ends it.
      ::kill(std::stoi(run->out.bytes), SIGKILL);
      EXPECT_TRUE(process_ends(grandchild));
      ::close(grandchild);
    }
  }
}

TEST(ChildProcess, RunWithStopRequestedEndsAtOnce) {
  std::stop_source stop;
  stop.request_stop();
  auto result = run_process(sh("exec sleep 1000"), RunOptions{.stop = stop.get_token(), .grace = 100ms});
  VANTRO_ASSERT_OK(result);
  EXPECT_EQ(result->end, RunEnd::Cancelled);
  EXPECT_EQ(result->status, (ExitStatus{ExitStatus::Kind::Signal, SIGTERM}));
}

}  // namespace
}  // namespace vantro::common
