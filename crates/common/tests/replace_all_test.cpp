#include "vantro/common/replace_all.hpp"

#include <gtest/gtest.h>

namespace vantro::common {
namespace {

TEST(ReplaceAll, ReplacesEachOccurrenceOnceLeftToRight) {
  struct Row {
    std::string_view text, from, to, out;
  };
  const Row rows[] = {
      {"a\r\nb\r\n", "\r\n", "\n", "a\nb\n"},
      {"a\nb", "\n", "\r\n", "a\r\nb"},  // a replacement holding `from` is not looked at again
      {"aaa", "aa", "x", "xa"},
      {"abc", "", "x", "abc"},
      {"abc", "d", "x", "abc"},
      {"", "a", "x", ""},
  };
  for (const auto& row : rows) EXPECT_EQ(replace_all(row.text, row.from, row.to), row.out) << row.text;
}

}  // namespace
}  // namespace vantro::common
