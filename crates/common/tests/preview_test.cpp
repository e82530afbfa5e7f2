#include "vantro/common/preview.hpp"

#include <gtest/gtest.h>

namespace vantro::common {
namespace {

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(Preview, FirstLineClipped) {
  struct Case {
    std::string input, expected;
  };
  const Case cases[] = {
      {"", ""},
      {"word", "word"},
      {repeat("a", 200), repeat("a", 200)},
      {repeat("a", 201), repeat("a", 200) + "…"},
      {"word\n", "word…"},
      {"word\r\nsecond", "word…"},
      {"a\rb", "a\rb"},
      {repeat("语", 300), repeat("语", 200) + "…"},
      {repeat("😀", 200) + "\n", repeat("😀", 200) + "…"},
      {"bad\xff byte", "bad\xEF\xBF\xBD byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(first_line_clipped(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace vantro::common
