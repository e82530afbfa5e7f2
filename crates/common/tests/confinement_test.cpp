// Confined children against a fake home with seeded secrets: what a confined command may and may not do.
#include "vantro/common/confinement.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "vantro/common/child_process.hpp"
#include "vantro/testing/expected.hpp"
#include "vantro/testing/scoped_env.hpp"
#include "vantro/testing/temp_dir.hpp"

namespace vantro::common {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSecret = "SEEDED-SECRET-7f3a";

// A home with secrets, a workspace, and a folder outside both; $HOME points at the home while a test runs.
class Confined : public ::testing::Test {
 protected:
  void SetUp() override {
    if (confinement_support() == ConfinementSupport::None) GTEST_SKIP() << "no Landlock on this kernel";
    const char* old = std::getenv("HOME");
    if (old != nullptr) old_home_ = old;
    ::setenv("HOME", home().c_str(), 1);
    root_.write("home/.ssh/id_rsa", std::string(kSecret));
    root_.write("home/.aws/credentials", std::string(kSecret));
    root_.write("home/.config/gh/hosts.yml", std::string(kSecret));
    root_.write("home/.bashrc", "# bashrc\n");
    root_.write("home/.config/other/settings", "plain\n");
    root_.write("outside/existing", "outside\n");
    fs::create_directories(workspace());
  }
  void TearDown() override {
    if (old_home_) ::setenv("HOME", old_home_->c_str(), 1);
  }

  fs::path home() const { return root_ / "home"; }
  fs::path workspace() const { return root_ / "ws"; }
  fs::path outside() const { return root_ / "outside"; }

  RunResult run(const std::string& script) {
    SpawnOptions options{.program = "/bin/sh", .args = {"-c", script}, .cwd = workspace()};
    options.confine = Confinement{};
    auto result = run_process(options);
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().message());
    return result.value_or(RunResult{});
  }

  testing::TempDir root_;
  std::optional<std::string> old_home_;
};

TEST_F(Confined, FilesOnlyWhereGiven) {
  struct Case {
    std::string script;
    bool succeeds;
    // A text that the error output holds.
    std::string_view error;
  };
  const std::string h = home().native();
  const std::string o = outside().native();
  for (const Case& c : std::initializer_list<Case>{
           {"echo x > made && mkdir -p sub/deep && mv made sub/deep/moved && rm sub/deep/moved", true, ""},
           {"echo x > \"$TMPDIR/t\" && cat \"$TMPDIR/t\"", true, ""},
           {"cat /etc/hostname /usr/include/stdio.h > /dev/null && ls /usr/bin > /dev/null", true, ""},
           {"cat " + h + "/.bashrc " + h + "/.config/other/settings", true, ""},
           {"echo x > /dev/null && head -c 4 /dev/urandom | wc -c > /dev/null", true, ""},
           {"echo x > " + o + "/new", false, "Permission denied"},
           {"echo x >> " + h + "/.bashrc", false, "Permission denied"},
           {"mkdir " + h + "/.config/autostart", false, "Permission denied"},
           {"cat " + h + "/.ssh/id_rsa", false, "Permission denied"},
           {"cat " + h + "/.aws/credentials", false, "Permission denied"},
           {"cat " + h + "/.config/gh/hosts.yml", false, "Permission denied"},
           {"ln -s " + h + "/.ssh/id_rsa key && cat key", false, "Permission denied"},
           {"ln " + h + "/.bashrc linked", false, "Invalid cross-device link"},
           {"ln " + o + "/existing linked", false, "Invalid cross-device link"},
       }) {
    SCOPED_TRACE(c.script);
    const RunResult r = run(c.script);
    EXPECT_EQ(r.status.success(), c.succeeds) << r.err.bytes;
    EXPECT_NE(r.err.bytes.find(c.error), std::string::npos) << r.err.bytes;
    EXPECT_EQ(r.out.bytes.find(kSecret), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(outside() / "new"));
  EXPECT_FALSE(fs::exists(home() / ".config/autostart"));
  EXPECT_FALSE(fs::exists(workspace() / "linked"));
}

// A working folder that holds a store of secrets (the home itself) is not made writable, nor its secrets readable.
TEST_F(Confined, AFolderHoldingSecretsIsNeverWritable) {
  for (const fs::path& cwd : {home(), root_.path()}) {
    SCOPED_TRACE(cwd);
    SpawnOptions options{.program = "/bin/sh", .args = {"-c", "echo x > planted; cat .ssh/id_rsa home/.ssh/id_rsa"}};
    options.cwd = cwd;
    options.confine = Confinement{.writable = {cwd}};
    auto r = run_process(options);
    VANTRO_ASSERT_OK(r);
    EXPECT_FALSE(fs::exists(cwd / "planted"));
    EXPECT_EQ(r->out.bytes.find(kSecret), std::string::npos);
  }
}

// A folder is writable unless a secret lies at or beneath it: a secret whose name only starts like the folder's is
// not one, and a trailing slash or the root hides none.
TEST_F(Confined, AWriteFolderIsRefusedOnlyWhereASecretLiesBeneathIt) {
  const struct {
    std::string folder;
    bool writable;
  } cases[] = {
      {(home() / ".config/g").native(), true},    {(home() / ".config/other").native(), true},
      {(home() / ".config").native(), false},     {home().native() + "/", false},
      {(home() / ".ssh").native() + "//", false}, {"/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    const std::vector<std::string> rules = confinement_rules(Confinement{.writable = {c.folder}}, workspace());
    const std::string granted = "w" + fs::weakly_canonical(c.folder).native();
    EXPECT_EQ(std::ranges::find(rules, granted) != rules.end(), c.writable);
  }
}

// Everyday work in the workspace needs nothing beyond it (and its temporary folder).
TEST_F(Confined, EverydayWorkRunsConfined) {
  root_.write("ws/hello.c", "#include <stdio.h>\nint main(void) { puts(\"hi\"); return 0; }\n");
  root_.write("ws/Makefile", "hello: hello.c\n\tcc -o hello hello.c\n");
  root_.write("ws/cm/CMakeLists.txt",
              "cmake_minimum_required(VERSION 3.16)\nproject(h C)\nadd_executable(h ../hello.c)\n");
  for (const std::string& script : {
           std::string("git init -q repo && cd repo && echo a > a && git add a && "
                       "git -c user.name=t -c user.email=t@e commit -qm first && git log --oneline | wc -l"),
           std::string("make -s && ./hello"),
           std::string("cmake -S cm -B cm/build > /dev/null && cmake --build cm/build > /dev/null && cm/build/h"),
           std::string("/usr/bin/python3 -m venv venv && venv/bin/python -c 'print(1)'"),
       }) {
    SCOPED_TRACE(script);
    if (script.starts_with("cmake") && ::system("command -v cmake > /dev/null") != 0) continue;
    const RunResult r = run(script);
    EXPECT_TRUE(r.status.success()) << r.err.bytes;
  }
}

TEST_F(Confined, PrivateTemporaryFolderGoesWithTheChild) {
  const RunResult r = run("printf %s \"$TMPDIR\"; touch \"$TMPDIR/left\"");
  ASSERT_TRUE(r.status.success()) << r.err.bytes;
  ASSERT_FALSE(r.out.bytes.empty());
  EXPECT_NE(fs::path(r.out.bytes), fs::temp_directory_path());
  // Removed behind the child's end by the library's thread.
  for (int tries = 0; tries < 5000 && fs::exists(r.out.bytes); ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(fs::exists(r.out.bytes));
}

// A cleaner of old folders in /tmp may take the one that holds the children's folders while the program runs on.
TEST_F(Confined, APrivateTemporaryFolderIsMadeAfterItsParentWasRemoved) {
  const RunResult first = run("printf %s \"$TMPDIR\"");
  ASSERT_FALSE(first.out.bytes.empty());
  // The folder's own thread makes and removes entries in it meanwhile: removed until it is gone.
  const fs::path parent = fs::path(first.out.bytes).parent_path();
  std::error_code ec;
  while (fs::exists(parent, ec)) fs::remove_all(parent, ec);
  for (int i = 0; i < 2; ++i) {
    const RunResult r = run("touch \"$TMPDIR/made\" && echo made");
    EXPECT_EQ(r.out.bytes, "made\n") << r.err.bytes;
  }
}

// A forked copy's leak check would wait for allocator locks held by threads it does not have.
bool in_forked_copy = false;
extern "C" int __lsan_is_turned_off() { return in_forked_copy ? 1 : 0; }

// A forked copy that leaves through exit() (an engine's clone) runs the exit handlers it inherited.
TEST_F(Confined, AForkedCopysExitLeavesThePrivateTemporaryFoldersBe) {
  ASSERT_TRUE(run("true").status.success());
  const pid_t copy = ::fork();
  ASSERT_GE(copy, 0);
  if (copy == 0) {
    in_forked_copy = true;
    std::exit(0);
  }
  // A lock another thread held at the fork can stop the copy in its exit: it is ended then, not waited for.
  int status = 0;
  pid_t ended = 0;
  for (int tries = 0; tries < 10000 && (ended = ::waitpid(copy, &status, WNOHANG)) == 0; ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (ended == 0 && ::kill(copy, SIGKILL) == 0) (void)::waitpid(copy, &status, 0);
  const RunResult r = run("touch \"$TMPDIR/made\"");
  EXPECT_TRUE(r.status.success()) << r.err.bytes;
}

// Both sides run as an unprivileged user, so that even a confinement gone wrong ends only that user's processes.
TEST_F(Confined, SignalsReachOnlyItsOwnTree) {
  if (confinement_support() != ConfinementSupport::Full) GTEST_SKIP() << "signals are not scoped on this kernel";
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run both sides as nobody";
  constexpr uid_t kNobody = 65534;
  const pid_t outsider = ::fork();
  ASSERT_GE(outsider, 0);
  if (outsider == 0) {
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(1);
    ::pause();
    ::_exit(0);
  }
  fs::permissions(root_.path(), fs::perms::all, fs::perm_options::add);
  fs::permissions(workspace(), fs::perms::all, fs::perm_options::add);
  const pid_t runner = ::fork();
  ASSERT_GE(runner, 0);
  if (runner == 0) {
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
    const RunResult denied = run("kill -TERM " + std::to_string(outsider));
    if (denied.status.success() || denied.err.bytes.find("Operation not permitted") == std::string::npos) ::_exit(3);
    // Everything the command may signal is its own (the kernel spares the sender).
    const RunResult all = run("sleep 30 & kill -9 -1; wait; echo after");
    ::_exit(all.status.success() && all.out.bytes == "after\n" ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(runner, &status, 0), runner);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "runner ended with " << status;
  EXPECT_EQ(::waitpid(outsider, &status, WNOHANG), 0) << "the outsider was killed";
  ::kill(outsider, SIGKILL);
  ::waitpid(outsider, &status, 0);
}

// A service listening on a Unix socket outside (a session bus and the keyring on it, a container daemon) would do
// what the command may not; one the command's own work listens on in the workspace is reached.
TEST_F(Confined, UnixSocketsOutsideItsFoldersAreRefused) {
  if (confinement_support() != ConfinementSupport::Full) GTEST_SKIP() << "abstract sockets are not scoped here";
  const auto listen_on = [](const std::string& address) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un at{};
    at.sun_family = AF_UNIX;
    std::memcpy(at.sun_path, address.data(), address.size());
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size());
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&at), size), 0) << std::strerror(errno);
    EXPECT_EQ(::listen(fd, 4), 0);
    return fd;
  };
  const std::string abstract = std::string(1, '\0') + "vantro-confined-" + std::to_string(::getpid());
  struct Case {
    std::string address;
    bool reached;
  };
  const std::vector<Case> cases{{(outside() / "bus").native(), false},
                                {(home() / "agent.sock").native(), false},
                                {abstract, false},
                                {(workspace() / "own.sock").native(), true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address.substr(1));
    const int listener = listen_on(c.address);
    const std::string python = c.address[0] == '\0' ? "'\\0" + c.address.substr(1) + "'" : "'" + c.address + "'";
    const RunResult r = run("/usr/bin/python3 -c \"import socket; socket.socket(socket.AF_UNIX).connect(" + python +
                            "); print('reached')\"");
    ::close(listener);
    EXPECT_EQ(r.out.bytes == "reached\n", c.reached) << r.err.bytes;
  }
}

TEST_F(Confined, PassedDescriptorsArriveFromThree) {
  const fs::path file = root_.write("outside/passed", "through the descriptor\n");
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  SpawnOptions options{.program = "/bin/cat", .args = {"/dev/fd/3"}, .cwd = workspace(), .pass_fds = {fd}};
  options.confine = Confinement{};
  auto r = run_process(options);
  ::close(fd);
  VANTRO_ASSERT_OK(r);
  EXPECT_EQ(r->out.bytes, "through the descriptor\n");
}

TEST_F(Confined, ColdAndSpareStartsBothConfine) {
  // A pipe for stdin takes the cold start, /dev/null a spare supervisor.
  for (bool pipe : {false, true}) {
    SCOPED_TRACE(pipe ? "cold" : "spare");
    SpawnOptions options{.program = "/bin/sh", .args = {"-c", "cat " + (home() / ".ssh/id_rsa").native()}};
    options.cwd = workspace();
    if (pipe) options.stdin_data = "";
    options.confine = Confinement{};
    auto r = run_process(options);
    VANTRO_ASSERT_OK(r);
    EXPECT_FALSE(r->status.success());
    EXPECT_EQ(r->out.bytes.find(kSecret), std::string::npos);
  }
}

// This program's own folders, wherever VANTRO_HOME puts them, hold the vault's key and the state database.
TEST_F(Confined, TheProgramsOwnFoldersAreSecrets) {
  root_.write("own/state/security/.master", std::string(kSecret));
  const vantro::testing::ScopedEnv own{"VANTRO_HOME", (root_ / "own").native()};
  const RunResult r = run("cat " + (root_ / "own/state/security/.master").native());
  EXPECT_FALSE(r.status.success());
  EXPECT_EQ(r.out.bytes.find(kSecret), std::string::npos);
}

TEST_F(Confined, UserAddedFoldersWidenAndNarrow) {
  root_.write("home/notes/private", std::string(kSecret));
  fs::create_directories(outside() / "cache");
  SpawnOptions options{
      .program = "/bin/sh",
      .args = {"-c", "echo x > " + (outside() / "cache/f").native() + " && cat " + (home() / "notes/private").native()},
      .cwd = workspace()};
  options.confine = Confinement{.extras = {.writable = {outside() / "cache"}, .secrets = {home() / "notes"}}};
  auto r = run_process(options);
  VANTRO_ASSERT_OK(r);
  EXPECT_TRUE(fs::exists(outside() / "cache/f"));
  EXPECT_FALSE(r->status.success());
  EXPECT_EQ(r->out.bytes.find(kSecret), std::string::npos);
}

}  // namespace
}  // namespace vantro::common
