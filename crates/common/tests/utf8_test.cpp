// UTF-8: Unicode white space, lossy repair, the stream scan and the encoder.

#include "vantro/common/utf8.hpp"

#include <gtest/gtest.h>

#include <optional>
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
      {"\u3000a b\u3000", "a b"},            // ideographic space, three bytes, at both ends
      {"\u00a0\u2028x\u205f\u202f", "x"},    // no-break, line separator, math and narrow spaces
      {"\u200bx", "\u200bx"},                // zero width space is not White_Space
      {"\xff ", "\xff"},                     // a stray byte stays and ends nothing
      {" \xe3\x80", "\xe3\x80"},             // a cut-off ideographic space is not white space
      {"a\u3000 \xff b", "a\u3000 \xff b"},  // printable ASCII at both ends keeps what lies between
      {"~\u3000", "~"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(trim_unicode_white_space(row.text), row.trimmed) << row.text;
    EXPECT_EQ(is_unicode_blank(row.text), row.trimmed.empty()) << row.text;
  }
}

TEST(UnicodeWhiteSpace, CharCountCountsScalarsAndStrayBytesOnce) {
  EXPECT_EQ(char_count(""), 0u);
  EXPECT_EQ(char_count("a中😀"), 3u);
  EXPECT_EQ(char_count("\xff\xfe"
                       "a"),
            3u);
}

TEST(CharPrefix, CutsAfterCharactersAndNeverInsideOne) {
  struct Row {
    std::string_view text;
    std::size_t chars;
    std::string_view prefix;
  };
  const Row rows[] = {
      {"", 3, ""},
      {"abc", 0, ""},
      {"abc", 5, "abc"},
      {"a中😀b", 3, "a中😀"},
      // A stray or cut-off byte counts as one character, so the cut neither swallows what follows nor
      // reads past the end.
      {"\xff\xfe"
       "a",
       2, "\xff\xfe"},
      {"\xc0\x80x", 2, "\xc0\x80"},  // an overlong form is two stray bytes
      {"a\xe4\xb8", 2, "a\xe4"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(first_chars(row.text, row.chars), row.prefix) << row.text;
    EXPECT_EQ(char_prefix_bytes(row.text, row.chars), row.prefix.size()) << row.text;
  }
}

TEST(CharPrefix, TruncateCutsAfterTheLimitInCharactersNotBytes) {
  const std::string a300(300, 'a');
  EXPECT_EQ(truncate_chars(a300, 300), a300);
  EXPECT_EQ(truncate_chars(a300 + "b", 300), a300 + "…");
  std::string wide;
  for (int i = 0; i < 301; ++i) wide += "é";
  EXPECT_EQ(truncate_chars(wide, 300), wide.substr(0, 600) + "…");
}

TEST(Utf8Lossy, OneReplacementPerMaximalIllFormedSubpart) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string_view bytes;
    std::string text;
  };
  const Case cases[] = {
      // The worked example of Unicode's recommended practice.
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", "a" + r + r + r + "b" + r + "c" + r + r + "d"},
      {"\xE0\x80\x41", r + r + "A"},        // overlong start: the lead alone is the subpart
      {"\xED\xA0\x80", r + r + r},          // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // past U+10FFFF
      {"\xE2\x82x", r + "x"},               // truncated character before ASCII
      {"ok \xF0\x9F\x98", "ok " + r},       // truncated at the end
      {"caf\xC3\xA9", "caf\xC3\xA9"},
  };
  for (const Case& c : cases) EXPECT_EQ(utf8_lossy(c.bytes), c.text) << ::testing::PrintToString(c.bytes);
}

TEST(Utf8Lossy, ScanTellsABadByteFromAnUnfinishedCharacter) {
  EXPECT_EQ(scan_utf8("ab\xE2\x82").valid, 2u);
  EXPECT_FALSE(scan_utf8("ab\xE2\x82").invalid);
  EXPECT_EQ(scan_utf8("abcdefghij\xE2\x82x").valid, 10u);
  EXPECT_TRUE(scan_utf8("abcdefghij\xE2\x82x").invalid);
  EXPECT_EQ(scan_utf8("\xF0\x9F\x98\x80").valid, 4u);
}

TEST(Utf8Encoder, EveryLengthAtItsBoundsAndBackThroughTheDecoder) {
  struct Row {
    char32_t cp;
    std::string bytes;
  };
  const Row rows[] = {
      {U'\0', std::string(1, '\0')},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0xE9, "\xC3\xA9"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xD7FF, "\xED\x9F\xBF"},
      {0xE000, "\xEE\x80\x80"},
      {0xFFFD, "\xEF\xBF\xBD"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x1F600, "\xF0\x9F\x98\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<unsigned>(row.cp));
    std::string out = "x";
    append_utf8(out, row.cp);
    EXPECT_EQ(out, "x" + row.bytes);
    char32_t back = 0;
    EXPECT_EQ(decode_utf8(out, 1, back), row.bytes.size());
    EXPECT_EQ(back, row.cp);
  }
  // No check by design: a surrogate comes out in a form the decoder refuses.
  std::string surrogate;
  append_utf8(surrogate, 0xD800);
  EXPECT_EQ(surrogate, "\xED\xA0\x80");
  EXPECT_TRUE(first_invalid_utf8(surrogate));
}

// ASCII runs of any length before, between and after other characters: the first bad byte is found
// at its exact position, and nothing else is reported.
TEST(Utf8, FirstInvalidByteAfterAsciiRuns) {
  struct Case {
    std::string text;
    std::optional<std::size_t> bad;
  };
  const std::string run7(7, 'a'), run8(8, 'a'), run17(17, 'a');
  const Case cases[] = {
      {"", std::nullopt},
      {run17, std::nullopt},
      {run8 + "\xC3\xA9" + run17 + "\xE2\x82\xAC" + run7, std::nullopt},
      {run7 + "\xFF", 7},
      {run8 + "\xFF" + run8, 8},
      {run17 + "\xC3", 17},                            // cut short at the end
      {run8 + "\xC3\xA9" + run8 + "\x80" + run8, 18},  // a lone continuation byte
      {"\xF0\x9F\x98\x80" + run8 + run8 + "\xC0\xAF", 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.size());
    EXPECT_EQ(first_invalid_utf8(c.text), c.bad);
  }
}

}  // namespace
}  // namespace vantro::common
