// Hex: single digits both ways, byte strings in both letter cases, and every text the decoder refuses.

#include "vantro/common/hex.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace vantro::common {
namespace {

TEST(Hex, DigitsBothWays) {
  for (unsigned n = 0; n < 16; ++n) {
    EXPECT_EQ(hex_digit_value(hex_digit(n)), static_cast<int>(n));
    EXPECT_EQ(hex_digit_value(hex_digit(n, HexCase::upper)), static_cast<int>(n));
  }
  EXPECT_EQ(hex_digit(0x3a), 'a');  // high bits ignored
  EXPECT_EQ(hex_digit(0xf, HexCase::upper), 'F');
  for (char c : std::string("gG/:@`\x80 \0", 10)) {
    EXPECT_EQ(hex_digit_value(c), -1) << ::testing::PrintToString(c);
    EXPECT_FALSE(is_hex_digit(c));
  }
}

TEST(Hex, EncodesAndDecodesByteStrings) {
  struct Row {
    std::string bytes;
    std::string lower;
    std::string upper;
  };
  const Row rows[] = {
      {"", "", ""},
      {std::string("\0", 1), "00", "00"},
      {"\x01\x7f\x80\xff", "017f80ff", "017F80FF"},
      {"\xde\xad\xbe\xef", "deadbeef", "DEADBEEF"},
      {"Az", "417a", "417A"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.bytes));
    EXPECT_EQ(hex_encode(row.bytes), row.lower);
    EXPECT_EQ(hex_encode(row.bytes, HexCase::upper), row.upper);
    EXPECT_EQ(hex_decode(row.lower), row.bytes);
    EXPECT_EQ(hex_decode(row.upper), row.bytes);
  }
  const std::array<unsigned char, 3> span_bytes = {0x00, 0xab, 0x10};
  EXPECT_EQ(hex_encode(span_bytes), "00ab10");
  std::string appended = "%";
  append_hex(appended, 0x2f, HexCase::upper);
  EXPECT_EQ(appended, "%2F");
  EXPECT_EQ(hex_decode("dEaDbEeF"), "\xde\xad\xbe\xef");  // mixed case
}

TEST(Hex, DecoderRefusesOddLengthsAndNonDigits) {
  const std::string refused[] = {
      "0",        "abc",  // odd lengths
      "0g",       "g0",
      "0x41",     "41 2",
      " 41 ",     "41\r\n",
      "4-12",  // even, with a byte that is no digit
      "\x80\x80", std::string("4\0", 2),
  };
  for (const std::string& text : refused) EXPECT_EQ(hex_decode(text), std::nullopt) << ::testing::PrintToString(text);
}

}  // namespace
}  // namespace vantro::common
