// Usage groups, the summary's sorted lists and quota status.

#include "vantro/engine/usage_report.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "vantro/testing/expected.hpp"

namespace vantro::engine {
namespace {

using namespace std::chrono_literals;
using common::CostSource;
using store::UsageGroupRow;

UsageGroupRow row(std::string key, std::uint32_t calls, std::int64_t in, std::int64_t out,
                  std::optional<double> cost = std::nullopt, std::string currency = "USD") {
  UsageGroupRow r;
  r.group_key = std::move(key);
  r.calls = calls;
  r.input_tokens = in;
  r.output_tokens = out;
  r.max_input_tokens = in;
  r.cost = cost;
  r.currency = std::move(currency);
  if (cost) r.cost_source = CostSource::LocalPricing;
  return r;
}

common::CostConfig eur_rate() { return {"USD", {{"EUR", "USD", 2.0}}}; }

std::vector<std::string> keys(const std::vector<api::UsageGroup>& groups) {
  std::vector<std::string> out;
  for (const auto& g : groups) out.push_back(g.key);
  return out;
}

TEST(UsageReportTest, RowsOfOneKeyMergeIntoOneGroup) {
  auto a = row("m", 2, 10, 5, 1.0, "USD");
  auto b = row("m", 3, std::numeric_limits<std::int64_t>::max(), 7, 1.5, "EUR");
  auto c = row("m", 1, std::numeric_limits<std::int64_t>::max(), 1, 4.0, "JPY");  // no rate: shown apart
  b.group_label = "Model M";
  b.cache_read = 4;
  b.cost_source = CostSource::Estimated;
  auto groups = group_usage_rows({a, b, c}, eur_rate());
  ASSERT_EQ(groups.size(), 1u);
  const auto& g = groups[0];
  EXPECT_EQ(g.label, "Model M");
  EXPECT_EQ(g.calls, 6u);
  EXPECT_EQ(g.tokens.input, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(g.tokens.output, 13u);
  EXPECT_EQ(g.tokens.cache_read, 4u);
  EXPECT_EQ(g.tokens.cache_write, std::nullopt);
  ASSERT_TRUE(g.cost);
  EXPECT_DOUBLE_EQ(g.cost->amount, 4.0);
  EXPECT_EQ(g.cost->currency, "USD");
  EXPECT_EQ(g.cost->source, CostSource::Estimated);
  EXPECT_EQ(g.cost->unconverted, (std::vector<common::CurrencyAmount>{{4.0, "JPY"}}));
  EXPECT_EQ(g.avg_response_ms, std::nullopt);
}

TEST(UsageReportTest, SummaryTotalsAndTheOrderOfItsLists) {
  store::UsageReport report;
  auto total = row("all", 3, 100, 50, 2.0);
  total.aux_calls = 5;  // more than calls: main_calls is 0, not a wrapped number
  report.totals = {total};
  report.by_model = {row("p:b", 1, 10, 10, 1.0), row("p:a", 1, 10, 10, 1.0), row("p:c", 1, 50, 0, 1.0),
                     row("p:z", 1, 1, 1, 3.0), row("p:n", 1, 999, 0)};
  report.by_day = {row("2025-03-02", 1, 1, 1, 9.0), row("2025-03-01", 1, 1, 1, 1.0)};
  report.by_aux_purpose = {row("title", 1, 1, 1, 0.5), row("utility", 1, 1, 1)};
  report.current_context_tokens = 1234;
  std::vector<store::ToolUsageRow> tools = {{"shell", 4, 3, 1, 0, 0, 0, 900}, {"grep", 2, 2, 0, 0, 0, 0, 100}};
  auto s = build_usage_summary(report, tools, {});
  EXPECT_EQ(s.calls, 3u);
  EXPECT_EQ(s.main_calls, 0u);
  EXPECT_EQ(s.tokens.input, 100u);
  EXPECT_EQ(s.current_context_tokens, 1234u);
  EXPECT_EQ(keys(s.by_model), (std::vector<std::string>{"p:z", "p:c", "p:a", "p:b", "p:n"}));
  EXPECT_EQ(keys(s.by_day), (std::vector<std::string>{"2025-03-01", "2025-03-02"}));
  ASSERT_TRUE(s.aux_cost);
  EXPECT_DOUBLE_EQ(s.aux_cost->amount, 0.5);
  EXPECT_EQ(s.total_tool_calls, 6u);
  EXPECT_EQ(s.total_tool_duration_ms, 1000u);
  ASSERT_EQ(s.by_tool.size(), 2u);
  EXPECT_EQ(s.by_tool[0].name, "shell");
  EXPECT_EQ(s.latest_turn, std::nullopt);

  auto empty = build_usage_summary({}, {}, {});
  EXPECT_EQ(empty.calls, 0u);
  EXPECT_EQ(empty.cost, std::nullopt);
  EXPECT_EQ(empty.aux_cost, std::nullopt);
}

TEST(UsageReportTest, QuotaStates) {
  store::UsageReport report;
  report.by_provider = {row("p", 4, 100, 20, 1.0, "USD"), row("p", 2, 50, 10, 1.0, "EUR"), row("q", 9, 9, 9)};
  report.by_model = {row("p:m", 3, 70, 0)};
  const QuotaWindowBounds window{store::Timestamp{1000ms}, store::Timestamp{5000ms}, store::Timestamp{6000ms}, 24};
  struct Case {
    const char* label;
    config::QuotaMetric metric;
    std::optional<std::string> model;
    double limit;
    std::optional<double> warn;
    std::optional<double> warn_at;
    double used;
    api::QuotaState state;
  } cases[] = {
      {"requests", config::QuotaMetric::Requests, std::nullopt, 6, std::nullopt, std::nullopt, 6,
       api::QuotaState::exceeded},
      {"tokens by model", config::QuotaMetric::InputTokens, "m", 100, 0.5, std::nullopt, 70, api::QuotaState::warn},
      {"total", config::QuotaMetric::TotalTokens, std::nullopt, 1000, 0.0, std::nullopt, 180, api::QuotaState::ok},
      {"negative warn", config::QuotaMetric::OutputTokens, std::nullopt, 100, -1.0, std::nullopt, 30,
       api::QuotaState::ok},
      {"limit 0", config::QuotaMetric::Requests, std::nullopt, 0, std::nullopt, 5, 6, api::QuotaState::warn},
      {"cost", config::QuotaMetric::CostUsd, std::nullopt, 3, std::nullopt, std::nullopt, 3, api::QuotaState::exceeded},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    config::QuotaConfig quota{c.label, c.metric, std::nullopt, config::RollingWindow{24}, c.limit, c.warn, c.warn_at};
    auto status = quota_status(quota, {"p", c.model}, window, report, eur_rate());
    VANTRO_ASSERT_OK(status);
    EXPECT_DOUBLE_EQ(status->used, c.used);
    EXPECT_EQ(status->state, c.state);
    EXPECT_DOUBLE_EQ(status->pct, c.limit > 0 ? c.used / c.limit : 0);
    EXPECT_EQ(status->currency.has_value(), c.metric == config::QuotaMetric::CostUsd);
    EXPECT_EQ(status->window_start_ms, 1000);
    EXPECT_EQ(status->window_reset_at_ms, 6000);
    EXPECT_EQ(status->rolling_hours, 24u);
  }
}

TEST(UsageReportTest, CostQuotaWithoutARateFailsAndCurrencyIsNormalised) {
  store::UsageReport report;
  report.by_provider = {row("p", 1, 1, 1, 1.0, "JPY")};
  config::QuotaConfig quota{"spend", config::QuotaMetric::CostUsd, " eur ", config::RollingWindow{1}, 10, {}, {}};
  EXPECT_EQ(quota_currency(quota), "EUR");
  auto status = quota_status(quota, {"p", std::nullopt}, {}, report, eur_rate());
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "quota `spend` 无法把 JPY 换算为 EUR：请配置汇率");
  quota.currency = "  ";
  EXPECT_EQ(quota_currency(quota), "USD");
}

}  // namespace
}  // namespace vantro::engine
