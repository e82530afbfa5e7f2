// The daemon program itself. Stopped with SIGTERM while its engine is still starting, it finishes the
// start, then stops as it does on any SIGTERM (exit status 0, nothing leaked under the sanitizers), instead
// of dying of the signal on whichever start-up thread the kernel picked. Started under a low soft limit of
// open files, it serves with the limit it needs, or the hard limit if that is lower.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "src/open_file_limit.hpp"
#include "daemon_process.hpp"
#include "vantro/common/child_process.hpp"
#include "vantro/common/unique_fd.hpp"
#include "vantro/testing/checkout.hpp"
#include "vantro/testing/expected.hpp"
#include "vantro/testing/temp_dir.hpp"

namespace vantro::daemon {
namespace {

namespace fs = std::filesystem;
using vantro::testing::must;

TEST(StopSignal, ASigtermDuringTheEnginesStartEndsTheDaemonCleanly) {
  vantro::testing::TempDir home;
  fs::create_directories(home / "data");
  const common::UniqueFd watch(::inotify_init1(IN_CLOEXEC));
  ASSERT_GE(::inotify_add_watch(watch.get(), (home / "data").c_str(), IN_CREATE), 0);
  auto daemon = must(common::ChildProcess::spawn({.program = vantro::testing::program_dir() / "vantro-daemon",
                                                  .args = {"serve", "--listen", "127.0.0.1:0", "--plain-http"},
                                                  .env = {.set = {{"VANTRO_HOME", home.path().string()}}}}));
  // The engine's start has begun once it makes its first file in the data folder.
  pollfd started{watch.get(), POLLIN, 0};
  ASSERT_EQ(::poll(&started, 1, 60000), 1) << "the engine never started";
  ASSERT_EQ(::kill(daemon.pid(), SIGTERM), 0);
  std::string said;
  VANTRO_ASSERT_OK(daemon.pump({}, [&](common::Stream, std::string_view bytes) { said += bytes; }));
  const auto status = must(daemon.wait());
  EXPECT_TRUE(status.success()) << status.describe() << "\n" << said;
}

// The soft limit of open files in /proc/PID/limits.
std::string soft_open_files(pid_t pid) {
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  while (std::getline(limits, line)) {
    if (!line.starts_with("Max open files")) continue;
    const auto from = line.find_first_not_of(' ', std::string("Max open files").size());
    return line.substr(from, line.find(' ', from) - from);
  }
  return "";
}

TEST(DaemonProgram, ALowSoftLimitOfOpenFilesIsRaisedAsFarAsTheDaemonNeeds) {
  rlimit inherited{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &inherited), 0);
  if (inherited.rlim_max <= 256) GTEST_SKIP() << "the hard limit of open files is too low to lower the soft one";
  vantro::testing::TempDir home;
  rlimit low = inherited;
  low.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  auto spawned = common::ChildProcess::spawn({.program = vantro::testing::program_dir() / "vantro-daemon",
                                              .args = {"serve", "--listen", "127.0.0.1:0", "--plain-http"},
                                              .env = {.set = {{"VANTRO_HOME", home.path().string()}}}});
  ::setrlimit(RLIMIT_NOFILE, &inherited);
  auto daemon = must(std::move(spawned));
  std::string said = vantro::daemon::test::wait_until_listening(daemon);
  ASSERT_NE(said.find("listening on"), std::string::npos) << said;
  const rlim_t expected = std::min(inherited.rlim_max, kOpenFilesWanted);
  EXPECT_EQ(soft_open_files(daemon.pid()), std::to_string(expected));
  ASSERT_EQ(::kill(daemon.pid(), SIGTERM), 0);
  VANTRO_ASSERT_OK(daemon.pump({}, [&](common::Stream, std::string_view bytes) { said += bytes; }));
  const auto status = must(daemon.wait());
  EXPECT_TRUE(status.success()) << status.describe() << "\n" << said;
}

}  // namespace
}  // namespace vantro::daemon
