// Edit matching, line counts and the unified diff: pure text functions.
#include <gtest/gtest.h>

#include "vantro/file_tools/edit_matching.hpp"
#include "vantro/file_tools/line_counts.hpp"

namespace vantro::file_tools {
namespace {

TEST(LineCounts, PrefixSuffixMeasure) {
  struct Case {
    std::optional<std::string_view> old_text;
    std::string_view new_text;
    LineCounts expected;
  };
  const Case cases[] = {
      {std::nullopt, "", {0, 0}},      {std::nullopt, "a\nb\n", {2, 0}},   {"a\r\nb\r\n", "a\nb\n", {0, 0}},
      {"a\nb\n", "a\nb\nc\n", {1, 0}}, {"a\nb\nc\n", "a\nX\nc\n", {1, 1}}, {"a\nb\nc\n", "b\nc\na\n", {3, 3}},
      {"a\nb", "a\nbc", {1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.new_text));
    EXPECT_EQ(count_changed_lines(c.old_text, c.new_text), c.expected);
  }
}

TEST(EditVariants, BomLineEndingsAndNumberedListings) {
  EXPECT_EQ(build_edit_variants("x",
                                "\xEF\xBB\xBF"
                                "old",
                                "\xEF\xBB\xBF"
                                "new"),
            (std::vector<EditVariant>{{"old", "new"}}));
  EXPECT_EQ(build_edit_variants("a\nb", "a\r\nb", "c\r\nd"),
            (std::vector<EditVariant>{{"a\r\nb", "c\r\nd"}, {"a\nb", "c\nd"}}));
  EXPECT_EQ(build_edit_variants("a\r\nb", "a", "x\ny"), (std::vector<EditVariant>{{"a", "x\r\ny"}, {"a", "x\ny"}}));
  EXPECT_TRUE(build_edit_variants("x",
                                  "\xEF\xBB\xBF"
                                  "same",
                                  "same")
                  .empty());
  EXPECT_EQ(strip_line_number_prefixes("1\tone\n 2\ttwo\n"), "one\ntwo\n");
  for (std::string_view refused : {"1\tone\n\n2\ttwo", "one\n2\ttwo", "1 one", "  12"}) {
    EXPECT_FALSE(strip_line_number_prefixes(refused)) << refused;
  }
}

TEST(EditMatching, WhitespaceInsensitiveSpans) {
  EXPECT_EQ(find_ignoring_whitespace("xx a b yy", "ab"), (std::vector<ByteRange>{{3, 6}}));
  EXPECT_EQ(find_ignoring_whitespace("a\nb", "ab"), (std::vector<ByteRange>{{0, 3}}));
  EXPECT_TRUE(find_ignoring_whitespace("a b", " \t\n").empty());
  EXPECT_EQ(find_ignoring_whitespace("\tif (x) {\n\t\ty();\n", "if (x) {\n    y();").size(), 1u);
}

TEST(EditMatching, MissHints) {
  std::string file;
  for (int i = 1; i <= 40; ++i) file += (i == 37 ? "  target line here" : "line " + std::to_string(i)) + "\n";
  EXPECT_EQ(edit_miss_hint(file, "target line here\nsomething else"),
            " A line matching the start of old_string is at line 37, but the text around it differs \u2014 re-read "
            "there and widen old_string.");
  EXPECT_EQ(edit_miss_hint("  alpha\n   beta\n", "alpha\nbeta"),
            " The text is present but its whitespace differs \u2014 copy the exact spaces, tabs and line breaks.");
  EXPECT_EQ(edit_miss_hint("abcd\n", "abc\nxyz"), "");
}

TEST(UnifiedDiff, HunksWithContextAndMissingNewline) {
  EXPECT_EQ(unified_edit_diff("a\nb\nc\n", "a\nB\nc\n", "f.txt"),
            "--- a/f.txt\n+++ b/f.txt\n@@ -1,3 +1,3 @@\n a\n-b\n+B\n c\n");
  EXPECT_EQ(unified_edit_diff("x", "y", "p"),
            "--- a/p\n+++ b/p\n@@ -1 +1 @@\n-x\n\\ No newline at end of file\n+y\n\\ No newline at end of file\n");
  std::string before, after;
  for (int i = 1; i <= 20; ++i) {
    before += std::to_string(i) + "\n";
    after += (i == 2 || i == 18 ? "changed" : std::to_string(i)) + std::string("\n");
  }
  std::string diff = unified_edit_diff(before, after, "n");
  EXPECT_NE(diff.find("@@ -1,5 +1,5 @@\n"), std::string::npos) << diff;
  EXPECT_NE(diff.find("@@ -15,6 +15,6 @@\n"), std::string::npos) << diff;
}

}  // namespace
}  // namespace vantro::file_tools
