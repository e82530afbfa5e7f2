// A stream cut anywhere decodes exactly as the whole of it would.
#include "vantro/common/utf8_stream.hpp"

#include <gtest/gtest.h>

#include "vantro/common/utf8.hpp"

namespace vantro::common {
namespace {

TEST(Utf8Stream, EveryCutGivesTheWholeDecoding) {
  // Two, three and four byte characters, ill-formed bytes, a truncated sequence before ASCII, and an
  // unfinished character at the very end.
  for (std::string_view whole :
       {std::string_view("a\xC3\xA9z\xE2\x82\xAC\xF0\x9F\x98\x80!"),
        std::string_view("\xE2\x82x\xFF\xC3\xA9\x80\xE0\x80\x80"), std::string_view("ok \xF0\x9F\x98")}) {
    const std::string expected = utf8_lossy(whole);
    for (std::size_t a = 0; a <= whole.size(); ++a) {
      for (std::size_t b = a; b <= whole.size(); ++b) {
        Utf8StreamDecoder decoder;
        std::string got = decoder.decode(whole.substr(0, a));
        got += decoder.decode(whole.substr(a, b - a));
        got += decoder.decode(whole.substr(b));
        got += decoder.finish();
        ASSERT_EQ(got, expected) << "cut at " << a << " and " << b;
      }
    }
  }
}

TEST(Utf8Stream, HoldsBackOnlyAnUnfinishedCharacter) {
  Utf8StreamDecoder decoder;
  EXPECT_EQ(decoder.decode("caf\xC3"), "caf");
  EXPECT_EQ(decoder.pending(), "\xC3");
  EXPECT_EQ(decoder.take_pending(), "\xC3");
  EXPECT_EQ(decoder.decode("\xA9"), "\xEF\xBF\xBD");
  EXPECT_EQ(decoder.pending(), "");
}

}  // namespace
}  // namespace vantro::common
