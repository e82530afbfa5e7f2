#include "vantro/common/cost.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace vantro::common {
namespace {

CostConfig with_rates(std::vector<ExchangeRate> rates, std::string display = "USD") {
  return CostConfig{std::move(display), std::move(rates)};
}

TEST(Cost, ConvertsByDirectOrInverseRateOnly) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    std::vector<ExchangeRate> rates;
    double amount;
    std::string from, to;
    std::optional<double> expected;
  };
  const Case cases[] = {
      {"same code, any rates", {}, 10, "usd", " USD ", 10},
      {"blank target is USD", {}, 10, "USD", "\u3000", 10},
      {"direct", {{"usd", "cny", 7.2}}, 10, "USD", "CNY", 72},
      {"inverse", {{"usd", "cny", 7.2}}, 72, "CNY", "USD", 10},
      {"unusable rates skipped",
       {{"USD", "CNY", 0}, {"USD", "CNY", -1}, {"USD", "CNY", nan}, {"USD", "CNY", inf}, {"USD", "CNY", 7}},
       2,
       "USD",
       "CNY",
       14},
      {"first match decides", {{"CNY", "USD", 0.5}, {"USD", "CNY", 7}}, 1, "USD", "CNY", 2},
      {"no third currency", {{"USD", "EUR", 0.9}, {"EUR", "CNY", 8}}, 1, "USD", "CNY", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = convert_currency(with_rates(c.rates), c.amount, c.from, c.to);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
    if (got) {
      EXPECT_DOUBLE_EQ(*got, *c.expected) << c.name;
    }
  }
}

TEST(Cost, SumsPerNormalisedCodeAndKeepsTheLeastReliableSource) {
  CostByCurrency sum;
  EXPECT_FALSE(sum.total_in(CostConfig{}));
  sum.add(1, "usd");
  EXPECT_EQ(sum.source(), CostSource::LocalPricing);
  sum.add(2, "USD", CostSource::ProviderReported);
  sum.add(1, "  ");
  EXPECT_EQ(sum.amounts(), (std::map<std::string, double>{{"USD", 4}}));
  EXPECT_EQ(sum.source(), CostSource::LocalPricing);

  CostByCurrency reported;
  reported.add(1, "EUR", CostSource::ProviderReported);
  reported.add(1, "EUR", CostSource::Estimated);
  reported.add(1, "EUR");
  EXPECT_EQ(reported.source(), CostSource::Estimated);

  CostByCurrency empty;
  empty.merge(CostByCurrency{});
  EXPECT_EQ(empty.source(), std::nullopt);
  empty.merge(reported);
  EXPECT_EQ(empty.source(), CostSource::Estimated);
  sum.merge(reported);
  EXPECT_EQ(sum.amounts(), (std::map<std::string, double>{{"EUR", 3}, {"USD", 4}}));
  EXPECT_EQ(sum.source(), CostSource::Estimated);
}

TEST(Cost, TotalConvertsWhatItCanAndListsTheRest) {
  CostByCurrency sum;
  sum.add(300, "JPY", CostSource::ProviderReported);
  sum.add(2, "USD", CostSource::ProviderReported);
  sum.add(10, "CNY", CostSource::ProviderReported);
  auto total = sum.total_in(with_rates({{"USD", "CNY", 5}}, " usd"));
  ASSERT_TRUE(total);
  EXPECT_EQ(*total, (CostTotal{4, "USD", CostSource::ProviderReported, {{300, "JPY"}}}));
}

TEST(Cost, SourceTextsAndColumnForm) {
  EXPECT_EQ(cost_source_from_column(ColumnType::Text, "local_pricing").value(), CostSource::LocalPricing);
  auto bad = cost_source_from_column(ColumnType::Text, "Estimated");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "malformed CostSource: \"Estimated\"");
  EXPECT_EQ(cost_source_from_column(ColumnType::Integer, "2").error().kind, ColumnError::Kind::InvalidType);
  EXPECT_EQ(cost_source_from_column(ColumnType::Text, "\xc0").error().kind, ColumnError::Kind::Utf8);
}

TEST(Cost, PurposeTexts) {
  using K = Purpose::Kind;
  EXPECT_EQ((Purpose{K::ApprovalDeep, {}}.as_str()), "approval_deep");
  EXPECT_EQ((Purpose{K::Main, {}}.as_str()), "main");
  EXPECT_EQ(Purpose::agent_named("reviewer").as_str(), "agent:reviewer");
}

}  // namespace
}  // namespace vantro::common
