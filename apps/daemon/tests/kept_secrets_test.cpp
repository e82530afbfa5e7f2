// The daemon program keeps the secrets it was started with to itself: another process of the same user cannot
// read its environment, and the block the kernel shows holds none of them even to root; it still uses them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "daemon_process.hpp"
#include "vantro/common/child_process.hpp"
#include "vantro/testing/checkout.hpp"
#include "vantro/testing/expected.hpp"
#include "vantro/testing/temp_dir.hpp"

namespace vantro::daemon {
namespace {

namespace fs = std::filesystem;
using vantro::testing::must;

constexpr uid_t kNobody = 65534;

// Whether a process of `uid` may open `path`; tests run as root, which the kernel's checks would let through.
bool readable_as(uid_t uid, const fs::path& path) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(2);
    ::_exit(::open(path.c_str(), O_RDONLY | O_CLOEXEC) >= 0 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2) << "could not become the other user";
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(DaemonProgram, ItsEnvironmentIsClosedToTheUsersOtherProcessesAndHoldsNoSecret) {
  if (::geteuid() != 0) GTEST_SKIP() << "running the daemon as another user needs root";
  vantro::testing::TempDir home;
  fs::create_directories(home / "data");
  for (const auto& entry : fs::recursive_directory_iterator(home.path()))
    ::chown(entry.path().c_str(), kNobody, kNobody);
  ::chown(home.path().c_str(), kNobody, kNobody);
  const std::string master(64, 'a');
  auto daemon = must(common::ChildProcess::spawn({.program = "setpriv",
                                                  .args = {"--reuid=65534", "--regid=65534", "--clear-groups", "--",
                                                           (vantro::testing::program_dir() / "vantro-daemon").string(),
                                                           "serve", "--listen", "127.0.0.1:0", "--plain-http"},
                                                  .env = {.set = {{"VANTRO_HOME", home.path().string()},
                                                                  {"HOME", home.path().string()},
                                                                  {"VANTRO_MASTER_KEY", master},
                                                                  {"OPENAI_API_KEY", "sk-seeded-provider-key"},
                                                                  {"GITHUB_TOKEN", "ghp_seeded_token"}}}}));
  std::string said = vantro::daemon::test::wait_until_listening(daemon);
  ASSERT_NE(said.find("listening on"), std::string::npos) << said;

  const fs::path environ = fs::path("/proc") / std::to_string(daemon.pid()) / "environ";
  EXPECT_FALSE(readable_as(kNobody, environ));
  std::ifstream in(environ, std::ios::binary);
  const std::string block{std::istreambuf_iterator<char>(in), {}};
  EXPECT_NE(block.find("VANTRO_HOME="), std::string::npos) << "the block was not read";
  for (const std::string& secret : {master, std::string("sk-seeded-provider-key"), std::string("ghp_seeded_token")})
    EXPECT_EQ(block.find(secret), std::string::npos) << secret;

  // The engine still reads the master key it took out: with it there is no key file to make.
  EXPECT_FALSE(fs::exists(home / "state" / "security" / ".master"));

  ASSERT_EQ(::kill(daemon.pid(), SIGTERM), 0);
  VANTRO_ASSERT_OK(daemon.pump({}, [&](common::Stream, std::string_view bytes) { said += bytes; }));
  const auto status = must(daemon.wait());
  EXPECT_TRUE(status.success()) << status.describe() << "\n" << said;
}

}  // namespace
}  // namespace vantro::daemon
