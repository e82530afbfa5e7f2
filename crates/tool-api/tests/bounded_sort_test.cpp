#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "vantro/tool_api/bounded_sort.hpp"
#include "vantro/tool_api/xml_escape.hpp"

namespace vantro::tool_api {
namespace {

// Rows are {key, push index}; only the key is sorted on, so the index shows stability.
using Sort = BoundedSort<int>;

Sort make(std::optional<std::uint64_t> limit, std::vector<SortKey> keys = {{0, true}}) {
  return Sort(limit, std::move(keys), [](const int& a, const int& b) { return a <=> b; });
}

std::vector<Sort::Row> stable_first(std::vector<Sort::Row> rows, std::size_t limit, bool ascending) {
  std::stable_sort(rows.begin(), rows.end(),
                   [&](const Sort::Row& a, const Sort::Row& b) { return ascending ? a[0] < b[0] : a[0] > b[0]; });
  if (rows.size() > limit) rows.resize(limit);
  return rows;
}

TEST(BoundedSort, CompactsAtTheThresholdAndEqualsAStableFullSort) {
  for (bool ascending : {true, false}) {
    Sort sort = make(10, {{0, ascending}});
    std::vector<Sort::Row> all;
    std::mt19937 random(7);
    for (int i = 0; i < 1500; ++i) {
      Sort::Row row{static_cast<int>(random() % 50), i};  // many ties
      all.push_back(row);
      ASSERT_TRUE(sort.push(row).has_value());
      if (i == 1022) {
        EXPECT_EQ(sort.held(), 1023u);
      }
      if (i == 1023) {
        EXPECT_EQ(sort.held(), 10u);
      }
    }
    EXPECT_EQ(std::move(sort).finish(), stable_first(all, 10, ascending));
  }
}

TEST(BoundedSort, ThresholdIsTwiceTheLimitAboveFiveHundredTwelve) {
  Sort sort = make(600);
  for (int i = 0; i < 1199; ++i) ASSERT_TRUE(sort.push({i, i}).has_value());
  EXPECT_EQ(sort.held(), 1199u);
  ASSERT_TRUE(sort.push({0, 0}).has_value());
  EXPECT_EQ(sort.held(), 600u);
}

TEST(BoundedSort, LimitZeroKeepsNothingAndNoKeysKeepPushOrder) {
  Sort none = make(0);
  for (int i = 0; i < 2000; ++i) ASSERT_TRUE(none.push({i, i}).has_value());
  EXPECT_TRUE(std::move(none).finish().empty());

  Sort unsorted = make(std::nullopt, {});
  for (int v : {3, 1, 2}) ASSERT_TRUE(unsorted.push({v, 0}).has_value());
  EXPECT_EQ(std::move(unsorted).finish(), (std::vector<Sort::Row>{{3, 0}, {1, 0}, {2, 0}}));
}

TEST(BoundedSort, WithoutALimitRefusesMoreThanAMillionRows) {
  Sort sort = make(std::nullopt);
  for (int i = 0; i < 1'000'000; ++i) ASSERT_TRUE(sort.push({i}).has_value());
  auto over = sort.push({0});
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(),
            "sorting more than 1000000 rows needs them all in memory; add a limit of at most 1000000 to keep only "
            "the top rows, or drop sort to stream the whole table");
}

// A limit bounds how many rows are kept, not how many bytes: a limit past the row count (here every row is
// 1 KiB) must still be refused at the byte budget, and one whose kept rows fit keeps working.
TEST(BoundedSort, BoundsTheBytesHeldWithOrWithoutALimit) {
  const auto kib = [](const Sort::Row&) -> std::uint64_t { return 1024; };
  const auto comparison = [](const int& a, const int& b) { return a <=> b; };
  for (std::optional<std::uint64_t> limit :
       {std::optional<std::uint64_t>(1'000'000'000'000'000ULL), std::optional<std::uint64_t>()}) {
    Sort sort(limit, {{0, true}}, comparison, kib, 1 << 20);
    std::expected<void, std::string> pushed;
    int i = 0;
    for (; i < 5000 && pushed; ++i) pushed = sort.push({i});
    ASSERT_FALSE(pushed.has_value()) << "limit " << limit.value_or(0);
    EXPECT_EQ(i, 1025);
    EXPECT_NE(pushed.error().find("more than "), std::string::npos);
    EXPECT_NE(pushed.error().find(" MiB of memory"), std::string::npos) << pushed.error();
  }
  // Rows kept in push order (a chart's first points) are refused without advice to drop a sort.
  Sort first(
      1000, {}, comparison, [](const Sort::Row&) -> std::uint64_t { return 4096; }, 4 << 20);
  std::expected<void, std::string> kept;
  for (int i = 0; i < 1100 && kept; ++i) kept = first.push({i});
  ASSERT_FALSE(kept.has_value());
  EXPECT_EQ(kept.error(), "the first 1000 rows need more than 2 MiB of memory; lower the limit or keep fewer columns");
  Sort small(100, {{0, false}}, comparison, kib, 1 << 20);
  for (int i = 0; i < 5000; ++i) ASSERT_TRUE(small.push({i}).has_value());
  EXPECT_LE(small.held_bytes(), 1u << 20);
  const auto top = std::move(small).finish();
  ASSERT_EQ(top.size(), 100u);
  EXPECT_EQ(top.front()[0], 4999);
}

TEST(XmlEscape, EscapesMarkupAndDropsCharactersXmlForbids) {
  const std::pair<std::string, std::string> cases[] = {
      {"a<b & \"c\" 'd'", "a&lt;b &amp; &quot;c&quot; &apos;d&apos;"},
      {"&amp;", "&amp;amp;"},
      {std::string("a\0b\vc\fd\te\nf\rg", 13), "abcd\te\nf\rg"},
      {"\u4e2d\xef\xbf\xbe\U0001F600", "\u4e2d\U0001F600"},
  };
  for (const auto& [given, expected] : cases) EXPECT_EQ(xml_escape(given), expected);
}

}  // namespace
}  // namespace vantro::tool_api
