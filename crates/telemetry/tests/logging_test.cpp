#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "test_support.hpp"
#include "vantro/common/clock.hpp"
#include "vantro/telemetry/logging.hpp"

namespace vantro::telemetry {
namespace {

using testing::local_time;
using testing::read_file;
using testing::TempDir;

struct StderrCapture {
  std::mutex mutex;
  std::vector<std::string> lines;

  std::function<void(std::string_view)> sink() {
    return [this](std::string_view line) {
      std::lock_guard lock(mutex);
      lines.emplace_back(line);
    };
  }
};

LoggingOptions options_with(std::shared_ptr<const common::Clock> clock, StderrCapture& err,
                            std::optional<std::string> env = std::nullopt) {
  LoggingOptions options;
  options.clock = std::move(clock);
  options.stderr_write = err.sink();
  options.filter_env = std::move(env);
  return options;
}

// The writer threads decide the date when they write, so wait for a line before moving the clock.
void wait_for_content(const std::filesystem::path& file, const std::string& needle) {
  for (int i = 0; i < 10'000; ++i) {
    if (read_file(file).find(needle) != std::string::npos) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  FAIL() << needle << " never reached " << file;
}

TEST(StreamForTarget, RoutesByWholePathSegments) {
  struct Case {
    const char* target;
    Stream stream;
  };
  for (const Case& c :
       {Case{"vantro::policy", Stream::policy}, Case{"vantro::policy::rules", Stream::policy},
        Case{"vantro::llm", Stream::llm}, Case{"vantro::llm::openai::sse", Stream::llm},
        Case{"vantro::llmx", Stream::app}, Case{"vantro::policyd", Stream::app}, Case{"vantro::llm:", Stream::app},
        Case{"vantro::gc", Stream::app}, Case{"vantro", Stream::app}}) {
    EXPECT_EQ(stream_for_target(c.target), c.stream) << c.target;
  }
}

TEST(InitLogging, RoutesStreamsToDailyFilesAcrossMidnight) {
  TempDir dir;
  const auto clock = std::make_shared<common::ManualClock>();
  StderrCapture err;
  clock->set_wall(local_time(2026, 12, 15, 23, 59, 59));
  auto guards = init_logging("info", dir.path() / "logs", options_with(clock, err));
  ASSERT_TRUE(guards.has_value()) << guards.error().message();
  EXPECT_EQ(guards->guards.size(), 3u);
  EXPECT_EQ(guards->log_dir, dir.path() / "logs");

  log(Level::info, "vantro::llm::openai", "request sent", {{"model", "m1"}});
  log(Level::info, "vantro::policy", "allowed");
  log(Level::info, "vantro::gc", "before midnight");
  log(Level::debug, "vantro::gc", "filtered out");
  log(Level::info, "hyper", "library chatter");
  const auto day1 = dir.path() / "logs" / "2026-12-15";
  wait_for_content(day1 / "app.log", "before midnight");
  wait_for_content(day1 / "llm.log", "request sent");
  wait_for_content(day1 / "policy.log", "allowed");

  clock->set_wall(local_time(2026, 12, 16, 0, 0, 1));
  log(Level::warn, "vantro::gc", "after midnight");
  guards->guards.clear();  // dropping the guards writes out the queues

  const std::string app1 = read_file(day1 / "app.log");
  EXPECT_EQ(app1.find("request sent"), std::string::npos);
  EXPECT_EQ(app1.find("filtered out"), std::string::npos);
  EXPECT_EQ(app1.find("library chatter"), std::string::npos);
  EXPECT_EQ(app1.find("after midnight"), std::string::npos);
  EXPECT_NE(read_file(day1 / "llm.log").find("INFO vantro::llm::openai: request sent model=m1\n"), std::string::npos);
  const auto day2 = dir.path() / "logs" / "2026-12-16";
  EXPECT_NE(read_file(day2 / "app.log").find("WARN vantro::gc: after midnight\n"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(day2 / "llm.log"));
  EXPECT_EQ(err.lines.size(), 4u);  // standard error receives every line that passed the filter
}

TEST(InitLogging, WithoutFolderWritesStandardErrorOnly) {
  const auto clock = std::make_shared<common::ManualClock>();
  StderrCapture err;
  clock->set_wall(std::chrono::system_clock::time_point(std::chrono::seconds(1'797'330'030)));
  auto guards = init_logging("INFO", std::nullopt, options_with(clock, err));
  ASSERT_TRUE(guards.has_value());
  EXPECT_TRUE(guards->guards.empty());
  EXPECT_FALSE(guards->log_dir.has_value());

  log(Level::info, "vantro::gc", "two\nlines", {{"path", "/tmp/a b"}, {"n", "3"}});
  ASSERT_EQ(err.lines.size(), 1u);
  EXPECT_EQ(err.lines[0], "2026-12-15T10:20:30.000000Z  INFO vantro::gc: two\\nlines path=\"/tmp/a b\" n=3\n");
}

TEST(InitLogging, EnvironmentExpressionReplacesTheLevel) {
  const auto clock = std::make_shared<common::ManualClock>();
  StderrCapture err;
  auto guards = init_logging("not-a-level", std::nullopt, options_with(clock, err, "vantro::llm=trace"));
  ASSERT_TRUE(guards.has_value());
  logf(Level::trace, "vantro::llm", "tokens {}", 42);
  logf(Level::error, "vantro::gc", "not covered");
  ASSERT_EQ(err.lines.size(), 1u);
  EXPECT_NE(err.lines[0].find("TRACE vantro::llm: tokens 42"), std::string::npos);
}

TEST(InitLogging, Failures) {
  TempDir dir;
  const auto clock = std::make_shared<common::ManualClock>();
  StderrCapture err;
  const auto bad_level = init_logging("LOUD", dir.path() / "logs", options_with(clock, err));
  ASSERT_FALSE(bad_level.has_value());
  EXPECT_EQ(bad_level.error().message(), "invalid log level \"loud\"");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "logs"));

  std::ofstream(dir.path() / "file") << "x";
  const auto blocked = dir.path() / "file" / "logs";
  const auto bad_dir = init_logging("info", blocked, options_with(clock, err));
  ASSERT_FALSE(bad_dir.has_value());
  EXPECT_EQ(bad_dir.error().message(), "cannot create log directory " + blocked.string() + ": Not a directory");
}

}  // namespace
}  // namespace vantro::telemetry
