// Task titles and details, and spool previews at and around the head + tail bound.
#include <gtest/gtest.h>

#include <fstream>

#include "vantro/task/spool.hpp"
#include "vantro/task/task_view.hpp"
#include "vantro/testing/temp_dir.hpp"

namespace vantro::task {
namespace {

TEST(TaskView, Titles) {
  const std::pair<ExecutorSpec, std::string> cases[] = {
      {AgentSpec{.prompt = "\n \r\n  fix the build  \r\nmore", .agent = "general"}, "fix the build"},
      {AgentSpec{.prompt = " \n\t ", .agent = "general"}, "Agent task"},
      {ProcessSpec{.program = "git", .args = {"status", "--short"}}, "git status --short"},
      {ProcessSpec{.program = "make"}, "make"},
  };
  for (const auto& [executor, title] : cases) EXPECT_EQ(task_title(executor), title);
}

TEST(TaskView, DetailPrefersTheErrorThenTheResult) {
  TaskRow row{};
  EXPECT_EQ(task_detail(row), std::nullopt);
  row.result = ProcessResult{.exit_code = 0, .output_chars = 1532};
  EXPECT_EQ(task_detail(row), "exit code 0 \u00b7 1532 chars");
  row.result = ProcessResult{.output_chars = 7};
  EXPECT_EQ(task_detail(row), "7 chars");
  row.error = "stopped by request";
  EXPECT_EQ(task_detail(row), "stopped by request");
  row.error.reset();
  row.result = AgentResult{.child_session_id = common::SessionId::generate(), .conclusion = "done"};
  EXPECT_EQ(task_detail(row), "done");
}

TEST(SpoolPreview, HeadAndTailAroundTheBound) {
  vantro::testing::TempDir dir;
  const auto path = dir.path() / "t.log";
  EXPECT_EQ(read_spool_preview(path, 4, 6), std::string());
  auto write = [&](std::string bytes) { std::ofstream(path, std::ios::binary) << bytes; };
  write("0123456789");
  EXPECT_EQ(read_spool_preview(path, 4, 6), "0123456789");
  write("0123456789AB");
  EXPECT_EQ(read_spool_preview(path, 4, 6), "0123\n\n[2 bytes omitted from the middle; head and tail kept]\n\n6789AB");
  // A character cut at the head's end becomes one replacement.
  write("abc\xe2\x82\xac" + std::string(20, 'x'));
  EXPECT_EQ(read_spool_preview(path, 4, 6)->substr(0, 6), "abc\xef\xbf\xbd");
}

}  // namespace
}  // namespace vantro::task
