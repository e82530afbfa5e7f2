// Configuration changes from several processes on one home: none is lost, and a process killed between
// writing the two files of one change leaves no half-written pair behind.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "fake_credentials.hpp"
#include "vantro/codec/parse.hpp"
#include "vantro/common/atomic_file.hpp"
#include "vantro/config/config_commit.hpp"
#include "vantro/engine/config_service.hpp"
#include "vantro/testing/expected.hpp"
#include "vantro/testing/temp_dir.hpp"

namespace vantro::engine {
namespace {

using testing::must;

class ConfigProcessesTest : public ::testing::Test {
 protected:
  ConfigProcessesTest() : dirs{home / "config", home / "data", home / "state", home / "cache"} {
    for (const auto* d : {&dirs.config_dir, &dirs.data_dir, &dirs.state_dir, &dirs.cache_dir})
      std::filesystem::create_directories(*d);
    home.write("config/config.yaml", "# mine\nlimits:\n  max_rounds: 10\n");
    home.write("config/models.yaml", "# mine too\nproviders: {}\n");
  }

  std::shared_ptr<ConfigService> service() {
    auto creds = std::make_shared<test_support::FakeCredentials>();
    return std::make_shared<ConfigService>(must(build_config_snapshot(dirs, *creds)), dirs, creds, nullptr, nullptr);
  }

  // Runs `body` in a child process; its exit status, or the signal that ended it (negative).
  template <class F>
  static pid_t spawn(F body) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    return pid;
  }
  static int status_of(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFSIGNALED(status) ? -WTERMSIG(status) : WEXITSTATUS(status);
  }

  std::string read(const std::string& relative) const {
    return must(common::read_file_if_exists(home / relative)).value_or("<absent>");
  }

  testing::TempDir home;
  config::AppDirs dirs;
};

// Each process adds one to a setting, again and again, under the revision it read; a refused write is
// read and tried again. Every addition of both must be in the result.
TEST_F(ConfigProcessesTest, TwoProcessesUpdatingAtOnceLoseNothing) {
  constexpr int kEach = 12;
  auto increments = [this] {
    auto svc = service();
    for (int done = 0, tries = 0; done < kEach; ++tries) {
      if (tries > 2000) return 2;
      auto view = svc->config_get();
      if (!view) return 3;
      config::LimitsConfig limits = view->settings.limits;
      ++limits.max_rounds;
      auto updated = svc->config_update({.limits = limits, .expected_revision = view->revision});
      if (updated) ++done;
      else if (updated.error().code != "engine_state_conflict") return 4;
    }
    return 0;
  };
  const pid_t a = spawn(increments);
  const pid_t b = spawn(increments);
  EXPECT_EQ(status_of(a), 0);
  EXPECT_EQ(status_of(b), 0);
  EXPECT_EQ(service()->read_snapshot()->config.limits.max_rounds, 10u + 2 * kEach);
  EXPECT_NE(read("config/config.yaml").find("# mine\n"), std::string::npos);
}

// A change of both files whose writer dies after the first is in place: the next reader finds both new.
TEST_F(ConfigProcessesTest, AWriterKilledBetweenTheTwoFilesLeavesNoHalfWrittenPair) {
  const pid_t writer = spawn([this] {
    auto lock = config::ConfigFolderLock::take(dirs.config_dir);
    if (!lock) return 2;
    const std::map<std::string, config::ConfigChanges> change{
        {"config.yaml", {{"limits", codec::parse_json(R"({"max_rounds":99})").value()}}},
        {"models.yaml", {{"auto_detect_env", codec::JsonDocument(false)}}}};
    auto written = config::write_config_files(*lock, change, [] { ::raise(SIGKILL); });
    return written ? 0 : 3;
  });
  ASSERT_EQ(status_of(writer), -SIGKILL);
  // As the killed writer left it: one file new, the other not yet.
  EXPECT_NE(read("config/config.yaml").find("max_rounds: 99"), std::string::npos);
  EXPECT_EQ(read("config/models.yaml"), "# mine too\nproviders: {}\n");

  auto snapshot = service()->read_snapshot();
  EXPECT_EQ(snapshot->config.limits.max_rounds, 99u);
  EXPECT_FALSE(snapshot->config.auto_detect_env);
  EXPECT_NE(read("config/models.yaml").find("auto_detect_env: false"), std::string::npos);
  EXPECT_NE(read("config/models.yaml").find("# mine too"), std::string::npos);
  for (const auto& entry : std::filesystem::directory_iterator(dirs.config_dir))
    EXPECT_TRUE(entry.path().filename() == "config.yaml" || entry.path().filename() == "models.yaml") << entry.path();
}

// A change prepared but never committed (the writer died before its journal) is dropped: the old pair stands.
TEST_F(ConfigProcessesTest, APreparedChangeWithoutItsJournalIsDropped) {
  home.write("config/.models.yaml.commit", "auto_detect_env: false\n");
  auto snapshot = service()->read_snapshot();
  EXPECT_TRUE(snapshot->config.auto_detect_env);
  EXPECT_FALSE(std::filesystem::exists(dirs.config_dir / ".models.yaml.commit"));
  EXPECT_EQ(read("config/models.yaml"), "# mine too\nproviders: {}\n");
}

}  // namespace
}  // namespace vantro::engine
