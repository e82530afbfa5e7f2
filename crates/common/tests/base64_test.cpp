// Base64: the RFC 4648 vectors in both alphabets, round trips of every byte, and every text the strict
// decoder refuses.

#include "vantro/common/base64.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace vantro::common {
namespace {

TEST(Base64, EncodesBothAlphabets) {
  struct Row {
    std::string bytes;
    std::string standard;
    std::string url;
  };
  const Row rows[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xfb\xff\xbf", "+/+/", "-_-_"},  // the two characters the alphabets differ in
      {"\xfb\xff", "+/8=", "-_8"},
      {std::string("\0\0", 2), "AAA=", "AAA"},  // zero bytes are data, not an end
      {"user:p\xc3\xa4ss", "dXNlcjpww6Rzcw==", "dXNlcjpww6Rzcw"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.bytes));
    EXPECT_EQ(base64_encode(row.bytes), row.standard);
    EXPECT_EQ(base64url_encode(row.bytes), row.url);
    EXPECT_EQ(base64_decode(row.standard), row.bytes);
  }
}

TEST(Base64, ByteSpansEncodeLikeText) {
  // The PKCE verifier of RFC 7636, appendix B.
  const std::array<unsigned char, 32> octets = {116, 24,  223, 180, 151, 153, 224, 37,  79,  250, 96,
                                                125, 216, 173, 187, 186, 22,  212, 37,  77,  105, 214,
                                                191, 240, 91,  88,  5,   88,  83,  132, 141, 121};
  EXPECT_EQ(base64url_encode(octets), "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
  EXPECT_EQ(base64_encode(octets), "dBjftJeZ4CVP+mB92K27uhbUJU1p1r/wW1gFWFOEjXk=");
}

TEST(Base64, EveryByteRoundTripsAtEveryPaddingLength) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  for (std::size_t cut = 0; cut < 3; ++cut) {
    const std::string bytes = all.substr(cut);
    EXPECT_EQ(base64_decode(base64_encode(bytes)), bytes) << cut;
  }
}

TEST(Base64, StrictDecoderRefusesEveryNonCanonicalText) {
  const std::string refused[] = {
      "aGk",                    // padding required
      "aGk==",                  // length not a multiple of four
      "aGl=",                   // non-zero bits after the last byte (one '=')
      "aR==",                   // non-zero bits after the last byte (two '=')
      "a=Gk",                   // data after padding
      "aG=k",                   // padding in the third place only
      "Zg==Zg==",               // padding before the last group
      "A===",                   // three '='
      "====",                   // padding alone
      "aG-_",                   // the URL-safe alphabet
      "aGk=\n",                 // a line break
      "aG k",                   // a space inside
      " aGk=",                  // white space around
      "aGk\x80",                // a byte that is not ASCII
      std::string("aG\0k", 4),  // a zero byte
  };
  for (const std::string& text : refused) {
    EXPECT_EQ(base64_decode(text), std::nullopt) << ::testing::PrintToString(text);
  }
  EXPECT_EQ(base64_decode(""), "");
}

}  // namespace
}  // namespace vantro::common
