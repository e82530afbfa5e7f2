#include <gtest/gtest.h>

#include <fstream>

#include "test_support.hpp"
#include "vantro/common/clock.hpp"
#include "vantro/telemetry/daily_file.hpp"

namespace vantro::telemetry {
namespace {

using testing::local_time;
using testing::read_file;
using testing::TempDir;

TEST(DailyFileWriter, LinesOnEachSideOfLocalMidnightLandInTwoDateFolders) {
  TempDir dir;
  const auto clock = std::make_shared<common::ManualClock>();
  DailyFileWriter writer(dir.path(), "app", clock);

  clock->set_wall(local_time(2026, 12, 15, 23, 59, 58));
  ASSERT_TRUE(writer.write("a\n").has_value());
  clock->set_wall(local_time(2026, 12, 15, 23, 59, 59));
  ASSERT_TRUE(writer.write("b\n").has_value());
  clock->set_wall(local_time(2026, 12, 16, 0, 0, 0));
  ASSERT_TRUE(writer.write("c\n").has_value());

  EXPECT_EQ(read_file(dir.path() / "2026-12-15" / "app.log"), "a\nb\n");
  EXPECT_EQ(read_file(dir.path() / "2026-12-16" / "app.log"), "c\n");
}

TEST(DailyFileWriter, AppendsToAnExistingFile) {
  TempDir dir;
  const auto clock = std::make_shared<common::ManualClock>();
  clock->set_wall(local_time(2026, 1, 2, 12, 0, 0));
  std::filesystem::create_directories(dir.path() / "2026-01-02");
  std::ofstream(dir.path() / "2026-01-02" / "llm.log") << "earlier\n";
  DailyFileWriter writer(dir.path(), "llm", clock);
  ASSERT_TRUE(writer.write("later\n").has_value());
  EXPECT_EQ(read_file(dir.path() / "2026-01-02" / "llm.log"), "earlier\nlater\n");
}

TEST(DailyFileWriter, FailedWriteReportsTheFolderAndTheNextWriteRetries) {
  TempDir dir;
  const auto clock = std::make_shared<common::ManualClock>();
  clock->set_wall(local_time(2026, 3, 4, 8, 0, 0));
  const auto day = dir.path() / "2026-03-04";
  std::ofstream(day) << "a file where the day's folder belongs";
  DailyFileWriter writer(dir.path(), "app", clock);

  const auto failed = writer.write("lost\n");
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().message().starts_with("cannot create log directory " + day.string() + ": "))
      << failed.error().message();

  std::filesystem::remove(day);
  ASSERT_TRUE(writer.write("kept\n").has_value());
  EXPECT_EQ(read_file(day / "app.log"), "kept\n");
}

}  // namespace
}  // namespace vantro::telemetry
