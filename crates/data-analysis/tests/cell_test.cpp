// Typed cells, their text forms and the order of cells and rows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "vantro/data_analysis/cell.hpp"
#include "vantro/data_analysis/ordering.hpp"

namespace vantro::data_analysis {
namespace {

std::string describe(const Cell& c) {
  switch (c.kind) {
    case Cell::Kind::Empty: return "empty";
    case Cell::Kind::Bool: return c.boolean ? "bool true" : "bool false";
    case Cell::Kind::Number: return "number " + cell_text(c);
    case Cell::Kind::Text: return "text '" + c.text + "'";
  }
  return "?";
}

TEST(Cells, FieldsAreTyped) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"42", "number 42"},
      {" 3.5 ", "number 3.5"},
      {"-0.25", "number -0.25"},
      {".5", "number 0.5"},
      {"5.", "number 5"},
      {"1e3", "number 1000"},
      {"123456789012345", "number 123456789012345"},
      {"1234567890123456", "text '1234567890123456'"},
      {"007", "text '007'"},
      {"00.5", "text '00.5'"},
      {"-05", "text '-05'"},
      {"+5", "text '+5'"},
      {"1e400", "text '1e400'"},
      {"NaN", "text 'NaN'"},
      {"inf", "text 'inf'"},
      {"TRUE", "bool true"},
      {"False", "bool false"},
      {"  ", "empty"},
      {"", "empty"},
      {"1.50", "number 1.5"},
      {" x ", "text ' x '"},
      {"0", "number 0"},
      {"-0", "number -0"},
      {"1,000", "text '1,000'"},
      {"0x10", "text '0x10'"},
  };
  for (const auto& [field, expected] : cases) {
    SCOPED_TRACE(field);
    EXPECT_EQ(describe(cell_from_text(field)), expected);
  }
}

TEST(Cells, TextForms) {
  EXPECT_EQ(cell_text(Cell::of_number(1e21)), "1000000000000000000000");
  EXPECT_EQ(cell_text(Cell::of_number(0.0000001)), "0.0000001");
  EXPECT_EQ(cell_text(Cell::of_number(0.1)), "0.1");
  EXPECT_EQ(cell_text(Cell::of_number(3)), "3");
  EXPECT_EQ(cell_text(Cell::of_number(-0.0)), "-0");
  EXPECT_EQ(cell_text(Cell::of_number(std::nan(""))), "NaN");
  EXPECT_EQ(cell_text(Cell::of_number(-INFINITY)), "-inf");
  EXPECT_EQ(cell_text(Cell::of_bool(false)), "false");
}

TEST(Cells, NumericReading) {
  EXPECT_EQ(numeric_value(Cell::of_text(" 12.5 ")), 12.5);
  EXPECT_EQ(numeric_value(Cell::of_text("+5")), 5.0);
  EXPECT_FALSE(numeric_value(Cell::of_text("1e400")));
  EXPECT_FALSE(numeric_value(Cell::of_text(".")));
  EXPECT_FALSE(numeric_value(Cell::of_text("NaN")));
  EXPECT_FALSE(numeric_value(Cell::of_bool(true)));
  EXPECT_FALSE(numeric_value(Cell::of_number(INFINITY)));
  EXPECT_EQ(parse_decimal("1e-400"), 0.0);
  EXPECT_FALSE(parse_decimal(" 5"));
  EXPECT_TRUE(std::isinf(*parse_decimal("inf")));
}

// Short plain decimals take a quicker road than the full parse; both must give the same double.
TEST(Cells, ShortDecimalsParseToTheNearestDouble) {
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  std::vector<std::string> texts = {"0",
                                    "-0",
                                    "0.0",
                                    "5.",
                                    ".5",
                                    "-.5",
                                    "007",
                                    "0.1",
                                    "0.3",
                                    "-0.7",
                                    "999999999999999",
                                    "9999999999999.99",
                                    "1234567890123456",
                                    "0.000000000000001",
                                    "1.7976931348623157"};
  for (int i = 0; i < 200000; ++i) {
    std::string digits = std::to_string(next() % 1000000000000000ULL);
    digits.resize(1 + next() % digits.size());
    const std::size_t point = next() % (digits.size() + 1);
    if (next() % 4 != 0) digits.insert(digits.begin() + static_cast<std::ptrdiff_t>(point), '.');
    std::string text(next() % 3 == 0 ? "-" : "");
    text += digits;
    texts.push_back(std::move(text));
  }
  for (const std::string& text : texts) {
    auto parsed = parse_decimal(text);
    ASSERT_TRUE(parsed) << text;
    const double expected = std::strtod(text.c_str(), nullptr);
    ASSERT_EQ(std::memcmp(&*parsed, &expected, sizeof expected), 0) << text;
  }
}

char order_char(std::weak_ordering o) { return o < 0 ? '<' : o > 0 ? '>' : '='; }

TEST(Ordering, CellOrder) {
  struct Case {
    Cell a;
    char expected;
    Cell b;
  };
  const std::vector<Case> cases = {
      {Cell::of_text("9"), '<', Cell::of_number(10)},
      {Cell::of_text(" 42 "), '=', Cell::of_number(42)},
      {Cell::of_text("5.0"), '=', Cell::of_number(5)},
      {Cell::of_number(999), '<', Cell::of_text("1e3")},
      {Cell::of_text("007"), '<', Cell::of_number(10)},
      {Cell::of_number(-0.0), '<', Cell::of_number(0.0)},
      {Cell::of_text("-0"), '<', Cell::of_text("0")},
      {Cell::of_text("9007199254740993"), '=', Cell::of_text("9007199254740992")},
      {Cell::empty(), '=', Cell::of_text("")},
      {Cell::of_number(5), '<', Cell::of_text("apple")},
      {Cell::of_number(100), '<', Cell::of_text("N/A")},
      {Cell::of_text("(5)"), '<', Cell::of_number(-3)},
      {Cell::of_text("1,000"), '<', Cell::of_number(950)},
      {Cell::of_text("Zebra"), '<', Cell::of_text("apple")},
      {Cell::of_number(9), '<', Cell::of_text("NaN")},
      {Cell::of_text("NaN"), '<', Cell::of_text("inf")},
      {Cell::of_bool(false), '<', Cell::of_bool(true)},
      {Cell::of_number(1e300), '<', Cell::of_bool(false)},
      {Cell::of_text("é"), '>', Cell::of_text("z")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(describe(c.a) + " vs " + describe(c.b));
    EXPECT_EQ(order_char(cell_order(c.a, c.b)), c.expected);
  }
}

Row row_of(std::string a, double b, int tag) {
  return {Cell::of_text(std::move(a)), Cell::of_number(b), Cell::of_number(tag)};
}

TEST(Ordering, StableSortWithKeysAndLimits) {
  std::vector<Row> rows = {row_of("b", 1, 1), row_of("a", 1, 2), row_of("b", 3, 3), row_of("a", 2, 4),
                           row_of("b", 3, 5)};
  sort_rows(rows, {{0, true}, {1, false}});
  std::vector<int> tags;
  for (const Row& r : rows) tags.push_back(static_cast<int>(r[2].number));
  EXPECT_EQ(tags, (std::vector<int>{4, 2, 3, 5, 1}));

  RowBuffer top = make_row_buffer(2, {{1, true}});
  for (auto [v, tag] : std::vector<std::pair<double, int>>{{5, 1}, {3, 2}, {3, 3}})
    ASSERT_TRUE(top.push(row_of("x", v, tag)));
  auto kept = std::move(top).finish();
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0][2].number, 2);
  EXPECT_EQ(kept[1][2].number, 3);
}

// Numbers with number-like texts do not order transitively; the sort must still keep every row once.
TEST(Ordering, MixedColumnSortsWithoutFault) {
  std::vector<Row> rows;
  for (int i = 0; i < 3000; ++i) {
    Cell c = i % 3 == 0 ? Cell::of_text(std::to_string(i % 17) + "a") : Cell::of_number((i * 7919) % 101);
    rows.push_back({std::move(c), Cell::of_number(i)});
  }
  sort_rows(rows, {{0, true}});
  std::vector<bool> seen(3000);
  for (const Row& r : rows) seen[static_cast<std::size_t>(r[1].number)] = true;
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 3000);
}

TEST(Ordering, UnlimitedBufferRefusesPastAMillionRows) {
  RowBuffer all = make_row_buffer(std::nullopt, {{0, true}});
  for (int i = 0; i < 1000000; ++i) ASSERT_TRUE(all.push({Cell::of_number(i)}));
  auto last = all.push({Cell::empty()});
  ASSERT_FALSE(last);
  EXPECT_EQ(last.error(),
            "sorting more than 1000000 rows needs them all in memory; add a limit of at most 1000000 to keep only "
            "the top rows, or drop sort to stream the whole table");
}

// Texts count: a huge limit on rows of long texts is refused at the byte budget, as is no limit at all.
TEST(Ordering, BufferBoundsTheBytesOfItsTexts) {
  for (std::optional<std::uint64_t> limit :
       {std::optional<std::uint64_t>(1'000'000'000'000'000ULL), std::optional<std::uint64_t>()}) {
    RowBuffer rows = make_row_buffer(limit, {{0, true}});
    std::expected<void, std::string> pushed;
    int i = 0;
    for (; i < 1000 && pushed; ++i) pushed = rows.push({Cell::of_text(std::string(1 << 20, 'x'))});
    ASSERT_FALSE(pushed.has_value());
    EXPECT_LT(i, 300);
    EXPECT_NE(pushed.error().find("MiB of memory"), std::string::npos) << pushed.error();
  }
}

}  // namespace
}  // namespace vantro::data_analysis
