#include "vantro/common/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vantro::common {
namespace {

TEST(UnicodeWhiteSpace, TrimsEveryWhiteSpaceScalarButNoStrayByte) {
  struct Row {
    std::string text;
    std::string trimmed;
  };
  const Row rows[] = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"\u3000a b\u3000", "a b"},                  // ideographic space, three bytes, at both ends
      {"\u00a0\u2028x\u205f\u202f", "x"},           // no-break, line separator, math and narrow spaces
      {"\u200bx", "\u200bx"},                       // zero width space is not White_Space
      {"\xff ", "\xff"},                            // a stray byte stays and ends nothing
      {" \xe3\x80", "\xe3\x80"},                    // a cut-off ideographic space is not white space
  };
  for (const auto& row : rows) {
    EXPECT_EQ(trim_unicode_white_space(row.text), row.trimmed) << row.text;
    EXPECT_EQ(is_unicode_blank(row.text), row.trimmed.empty()) << row.text;
  }
}

TEST(UnicodeWhiteSpace, CharCountCountsScalarsAndStrayBytesOnce) {
  EXPECT_EQ(char_count(""), 0u);
  EXPECT_EQ(char_count("a中😀"), 3u);
  EXPECT_EQ(char_count("\xff\xfe" "a"), 3u);
}

}  // namespace
}  // namespace vantro::common
