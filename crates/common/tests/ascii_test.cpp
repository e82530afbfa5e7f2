// ASCII helpers: case mapping leaves every non-letter byte alone, comparison ignores only ASCII case,
// and each trim removes exactly its set.

#include "vantro/common/ascii.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vantro::common {
namespace {

TEST(Ascii, CaseMappingTouchesOnlyAsciiLetters) {
  struct Row {
    std::string text;
    std::string lower;
    std::string upper;
  };
  const Row rows[] = {
      {"", "", ""},
      {"Content-Type: A/Z", "content-type: a/z", "CONTENT-TYPE: A/Z"},
      {"@[`{", "@[`{", "@[`{"},                                         // the neighbours of A-Z and a-z
      {"\xc3\x89t\xc3\xa9", "\xc3\x89t\xc3\xa9", "\xc3\x89T\xc3\xa9"},  // "Été": UTF-8 bytes untouched
      {"\xff\x80Q", "\xff\x80q", "\xff\x80Q"},                          // bytes that are not UTF-8 too
      {std::string("A\0b", 3), std::string("a\0b", 3), std::string("A\0B", 3)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.text));
    EXPECT_EQ(ascii_lower(row.text), row.lower);
    EXPECT_EQ(ascii_upper(row.text), row.upper);
    EXPECT_TRUE(ascii_iequals(row.text, row.lower));
    EXPECT_TRUE(ascii_iequals(row.upper, row.lower));
  }
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const bool letter = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
    if (!letter) {
      EXPECT_EQ(ascii_lower(c), c) << b;
      EXPECT_EQ(ascii_upper(c), c) << b;
    }
  }
}

TEST(Ascii, CaseInsensitiveComparisonIgnoresOnlyAsciiCase) {
  EXPECT_TRUE(ascii_iequals("", ""));
  EXPECT_TRUE(ascii_iequals("SUDO", "sudo"));
  EXPECT_FALSE(ascii_iequals("sudo", "sudo "));
  EXPECT_FALSE(ascii_iequals("@", "`"));                // 0x40 and 0x60 differ only in the case bit
  EXPECT_FALSE(ascii_iequals("\xc3\x89", "\xc3\xa9"));  // É and é are not ASCII
}

TEST(Ascii, TrimsRemoveExactlyTheirSet) {
  struct Row {
    std::string text;
    std::string white_space;  // trim_ascii_white_space
    std::string blanks;       // trim_chars with kAsciiBlanks
    std::string start;        // trim_start_chars with kAsciiBlanks
    std::string end;          // trim_end_chars with " \t\r\n"
  };
  const Row rows[] = {
      {"", "", "", "", ""},
      {" \t\n\v\f\r", "", "\n\v\f\r", "\n\v\f\r", " \t\n\v\f"},
      {" \ta b\t ", "a b", "a b", "a b\t ", " \ta b"},
      {"\tvalue\t\r\n", "value", "value\t\r\n", "value\t\r\n", "\tvalue"},
      {"\xc2\xa0x\xc2\xa0", "\xc2\xa0x\xc2\xa0", "\xc2\xa0x\xc2\xa0", "\xc2\xa0x\xc2\xa0",
       "\xc2\xa0x\xc2\xa0"},  // no-break space is not ASCII
      {std::string("\0 x \0", 5), std::string("\0 x \0", 5), std::string("\0 x \0", 5), std::string("\0 x \0", 5),
       std::string("\0 x \0", 5)},  // nor is a zero byte white space
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.text));
    EXPECT_EQ(trim_ascii_white_space(row.text), row.white_space);
    EXPECT_EQ(trim_chars(row.text, kAsciiBlanks), row.blanks);
    EXPECT_EQ(trim_start_chars(row.text, kAsciiBlanks), row.start);
    EXPECT_EQ(trim_end_chars(row.text, " \t\r\n"), row.end);
  }
  EXPECT_EQ(trim_chars("\"'`name`'\"", "\"'`"), "name");
}

}  // namespace
}  // namespace vantro::common
