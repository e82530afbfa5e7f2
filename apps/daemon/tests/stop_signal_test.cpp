// The daemon program stopped with SIGTERM while its engine is still starting: it finishes the start, then
// stops as it does on any SIGTERM (exit status 0, nothing leaked under the sanitizers), instead of dying of
// the signal on whichever start-up thread the kernel picked.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>

#include <filesystem>
#include <string>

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

}  // namespace
}  // namespace vantro::daemon
