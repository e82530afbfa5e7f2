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
}

TEST(SpoolPreview, NeitherCutSplitsACharacter) {
  vantro::testing::TempDir dir;
  const auto path = dir.path() / "t.log";
  const std::string euro = "\xe2\x82\xac";
  const auto marker = [](int n) {
    return "\n\n[" + std::to_string(n) + " bytes omitted from the middle; head and tail kept]\n\n";
  };
  const struct {
    std::string bytes;
    std::string preview;  // with a head of 4 and a tail of 6
  } cases[] = {
      // The head's last character would be cut: it ends before it.
      {"abc" + euro + "0123456789", "abc" + marker(7) + "456789"},
      // The tail's first character would be cut: it starts with it.
      {"0123456789" + euro + "xyzab", "0123" + marker(6) + euro + "xyzab"},
      // Both at once, and one four-byte character.
      {"ab\xf0\x9f\x98\x80" + std::string(5, '-') + euro + "wxyzv", "ab" + marker(9) + euro + "wxyzv"},
      // Bytes that are not UTF-8 at all are still replaced, not moved.
      {"abc\xff" + std::string(10, '.') +
           "\xff\xff"
           "12345",
       "abc\xef\xbf\xbd" + marker(11) +
           "\xef\xbf\xbd"
           "12345"},
  };
  for (const auto& c : cases) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
    EXPECT_EQ(read_spool_preview(path, 4, 6), c.preview);
  }
}

TEST(SpoolPreview, TheTaskLogExcerptIsAn8KiBHeadAndA24KiBTail) {
  vantro::testing::TempDir dir;
  const auto path = dir.path() / "t.log";
  auto excerpt = task_output_excerpt(path);
  ASSERT_TRUE(excerpt);
  EXPECT_EQ(excerpt->text, "");
  EXPECT_FALSE(excerpt->truncated);

  std::string whole(32'768, 'h');
  std::ofstream(path, std::ios::binary) << whole;
  excerpt = task_output_excerpt(path);
  EXPECT_TRUE(excerpt->text == whole);
  EXPECT_FALSE(excerpt->truncated);

  std::ofstream(path, std::ios::binary | std::ios::app) << "t";
  excerpt = task_output_excerpt(path);
  EXPECT_TRUE(excerpt->text == std::string(8192, 'h') +
                                   "\n\n[1 bytes omitted from the middle; head and tail kept]\n\n" +
                                   std::string(24'575, 'h') + "t");
  EXPECT_TRUE(excerpt->truncated);
}

}  // namespace
}  // namespace vantro::task
