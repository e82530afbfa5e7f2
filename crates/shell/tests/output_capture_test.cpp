// Head-and-tail capture of command output and the one-line command summary.
#include "vantro/shell/output_capture.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "vantro/common/utf8.hpp"

namespace vantro::shell {
namespace {

std::string lines_of_100(std::size_t chars) {
  std::string text;
  while (text.size() < chars) text += std::string(99, 'x') + "\n";
  return text.substr(0, chars);
}

TEST(OutputCapture, ShortOutputRendersUnchanged) {
  for (std::string_view text : {"a\nb\nc\n", "word", "first\nsecond"}) {
    SCOPED_TRACE(text);
    OutputCapture capture(kStdoutHeadChars, kStdoutTailChars);
    capture.push(text);
    EXPECT_EQ(capture.render(), text);
    EXPECT_EQ(capture.omitted(), 0u);
  }
}

TEST(OutputCapture, LongLinesKeepWholeLinesAtTheGap) {
  OutputCapture capture(kStdoutHeadChars, kStdoutTailChars);
  const std::string text = lines_of_100(20000);
  // Pushed in pieces that cut lines anywhere, as pipe reads do.
  for (std::size_t i = 0; i < text.size(); i += 8192) capture.push(std::string_view(text).substr(i, 8192));
  EXPECT_EQ(capture.head(), text.substr(0, 6144));
  EXPECT_EQ(capture.tail(), text.substr(20000 - 12288));
  const auto [head, tail] = capture.view();
  EXPECT_EQ(head, text.substr(0, 6100));  // up to the last line break inside the head
  EXPECT_EQ(tail, text.substr(7800));     // after the first line break inside the tail
  const std::uint64_t omitted = 20000 - head.size() - tail.size();
  EXPECT_EQ(capture.omitted(), omitted);
  EXPECT_EQ(capture.render(),
            fmt::format("{}\n\u2026 {} characters omitted of 20000 total; whole lines from the start and the end are "
                        "shown. To see the middle, re-run with the filtering at the source \u2014 pipe through grep, "
                        "head or tail \u2026\n{}",
                        head, omitted, tail));
}

TEST(OutputCapture, OneLongLineShowsHeadAndTailAsTheyAre) {
  OutputCapture capture(kStdoutHeadChars, kStdoutTailChars);
  capture.push(std::string(20000, 'y'));
  EXPECT_FALSE(capture.saw_newline());
  EXPECT_EQ(capture.omitted(), 1568u);
  EXPECT_EQ(capture.view().first.size(), 6144u);
  EXPECT_EQ(capture.view().second.size(), 12288u);
}

TEST(OutputCapture, TailWithoutLineBreakIsOmitted) {
  OutputCapture capture(10, 100);
  capture.push("abc\ndefghij");
  capture.push("0123456789");
  const auto [head, tail] = capture.view();
  EXPECT_EQ(head, "abc\n");
  EXPECT_EQ(tail, "");
  EXPECT_EQ(capture.omitted(), 17u);
}

TEST(OutputCapture, SplitsOnCharacterBoundaries) {
  OutputCapture capture(3, 4);
  capture.push("a\u00e9\u20acb\U0001F600cd");  // 7 characters, 1 to 4 bytes each
  EXPECT_EQ(capture.head(), "a\u00e9\u20ac");
  EXPECT_EQ(capture.tail(), "b\U0001F600cd");
  capture.push("\u00e9");
  EXPECT_EQ(capture.tail(), "\U0001F600cd\u00e9");
  EXPECT_EQ(capture.total_chars(), 8u);
}

TEST(OutputCapture, CommandSummary) {
  const std::string long_line(300, 'z');
  struct Case {
    std::string command;
    std::string expected;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"ls -la", "ls -la"},
           {"  make test  ", "make test \u2026 (13 characters total)"},
           {long_line, std::string(240, 'z') + " \u2026 (300 characters total)"},
           {"cd app\nmake", "cd app \u2026 (11 characters total)"},
           {"cd app\r\nmake", "cd app \u2026 (12 characters total)"},
       }) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(command_summary(c.command), c.expected);
  }
}

}  // namespace
}  // namespace vantro::shell
