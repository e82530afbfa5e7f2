#include "vantro/config/checks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "vantro/common/escape.hpp"

namespace vantro::config {
namespace {

using Msg = std::optional<std::string>;

TEST(Checks, DisplayCurrency) {
  struct Case {
    CostConfig cost;
    Msg expected;
  };
  const Case cases[] = {
      {{" cny ", {}}, std::nullopt},
      {{"", {}}, std::nullopt},
      {{"RMB1", {}}, std::nullopt},
      {{"US Dollar", {}}, "cost.display_currency 应当是货币代码（如 USD / CNY），收到 \"US Dollar\""},
      {{"1RMB", {}}, "cost.display_currency 应当是货币代码（如 USD / CNY），收到 \"1RMB\""},
      {{"$", {}}, "cost.display_currency 应当是货币代码（如 USD / CNY），收到 \"$\""},
      {{"USD", {{"usd", "USD", 1}}}, "USD → USD 这条汇率没有意义"},
      {{"USD", {{"usd", "cny", 0}}}, "USD → CNY 的汇率必须是正数，收到 0"},
      {{"USD", {{"usd", "cny", -1.5}}}, "USD → CNY 的汇率必须是正数，收到 -1.5"},
      {{"USD", {{"usd", "", 7}}}, "汇率的币种应当是货币代码（如 USD / CNY），收到 \"usd\" → \"\""},
      // Only the first bad rate is reported.
      {{"USD", {{"USD", "CNY", 7.2}, {"a", "CNY", 1}, {"EUR", "EUR", 1}}},
       "汇率的币种应当是货币代码（如 USD / CNY），收到 \"a\" → \"CNY\""},
      {{"USD", {{"USD", "CNY", std::numeric_limits<double>::infinity()}}}, "USD → CNY 的汇率必须是正数，收到 inf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(validate_display_currency(c.cost), c.expected) << c.cost.display_currency;
  }
}

TEST(Checks, Budget) {
  struct Case {
    SpendingBudget budget;
    Msg expected;
  };
  const Case cases[] = {
      {{0.0, {}, {}, {}}, "budget.per_turn 必须是正数（不限就别写这个键），收到 0"},
      {{{}, -1.5, {}, {}}, "budget.per_session 必须是正数（不限就别写这个键），收到 -1.5"},
      {{{}, {}, std::nan(""), {}}, "budget.per_task 必须是正数（不限就别写这个键），收到 NaN"},
      {{{}, {}, {}, BudgetWindow{50, 720}}, std::nullopt},
      {{{}, {}, {}, BudgetWindow{50, 0}}, "budget.window.hours 至少为 1"},
      {{{}, {}, {}, BudgetWindow{0, 0}}, "budget.window.amount 必须是正数，收到 0"},
      {{2.5, 10.0, 3.0, {}}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(validate_budget(c.budget), c.expected);
}

TEST(Checks, WebSearchProvider) {
  auto check = [](std::optional<std::string> provider) {
    WebSearchConfig ws;
    ws.provider = std::move(provider);
    return validate_web_search_provider(ws);
  };
  EXPECT_EQ(check(std::nullopt), std::nullopt);
  EXPECT_EQ(check(" Exa "), std::nullopt);
  EXPECT_EQ(check("PARALLEL"), std::nullopt);
  EXPECT_EQ(check("bing"), Msg("tools.web_search.provider 只能是 exa 或 parallel，收到 \"bing\""));
  EXPECT_EQ(check(" "), Msg("tools.web_search.provider 只能是 exa 或 parallel，收到 \" \""));
}

TEST(Checks, Quota) {
  auto quota = [](std::string label, double limit, std::optional<double> warn, std::optional<double> warn_at,
                  QuotaWindow window) {
    QuotaConfig q;
    q.label = std::move(label);
    q.limit = limit;
    q.warn = warn;
    q.warn_at = warn_at;
    q.window = window;
    return q;
  };
  struct Case {
    QuotaConfig quota;
    Msg expected;
  };
  const Case cases[] = {
      {quota("   ", 0, {}, {}, RollingWindow{0}), "quota.label 不能为空"},
      // Blank means Unicode white space, as everywhere else in the program.
      {quota("\u205F\u2028\u1680\u0085", 0, {}, {}, RollingWindow{0}), "quota.label 不能为空"},
      {quota("q", 0, {}, {}, RollingWindow{1}), "quota.limit 必须是正数，收到 0"},
      {quota("q", 10, 1.0, {}, RollingWindow{1}), "quota.warn 必须是大于 0、小于 1 的比例"},
      {quota("q", 10, 0.0, {}, RollingWindow{1}), "quota.warn 必须是大于 0、小于 1 的比例"},
      {quota("q", 10, 0.8, 0.0, RollingWindow{1}), "quota.warn_at 必须是正数，收到 0"},
      {quota("q", 10, {}, -1.0, RollingWindow{1}), "quota.warn_at 必须是正数，收到 -1"},
      {quota("q", 10, 0.8, 0.5, RollingWindow{1}), std::nullopt},
      {quota("q", 10, {}, {}, RollingWindow{0}), "rolling quota.hours 至少为 1"},
      {quota("q", 10, {}, {}, CalendarWindow{QuotaPeriod::Month, "nowhere", WeekStart::Sun, 200}), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(validate_quota(c.quota), c.expected) << c.quota.label;
}

TEST(Checks, ProviderGeneric) {
  GenericOpenAiDialect dialect;
  dialect.reasoning_carrier = "reasoning_content";

  auto generic = validate_provider_generic(Sdk::OpenAiGeneric, dialect);
  ASSERT_TRUE(std::holds_alternative<ProviderKind>(generic));
  EXPECT_EQ(std::get<ProviderKind>(generic).dialect, dialect);

  auto empty = validate_provider_generic(Sdk::OpenAiGeneric, std::nullopt);
  EXPECT_EQ(std::get<ProviderKind>(empty).dialect, GenericOpenAiDialect{});

  auto plain = validate_provider_generic(Sdk::DeepSeek, std::nullopt);
  EXPECT_EQ(std::get<ProviderKind>(plain), (ProviderKind{Sdk::DeepSeek, std::nullopt}));

  auto refused = validate_provider_generic(Sdk::Anthropic, dialect);
  ASSERT_TRUE(std::holds_alternative<std::string>(refused));
  EXPECT_EQ(std::get<std::string>(refused),
            "`generic` 只能配在 sdk: openai_generic 上，当前 sdk 是 Anthropic；有名有姓的厂商差异写在 "
            "client 代码里，不走声明式覆盖");
}

TEST(Checks, WorkspaceKindFromTools) {
  using Tools = std::optional<std::vector<std::string>>;
  EXPECT_EQ(workspace_kind_from_tools(std::nullopt), WorkspaceKind::Coding);
  EXPECT_EQ(workspace_kind_from_tools(Tools({"web_search", "time", "web_fetch"})), WorkspaceKind::Chat);
  EXPECT_EQ(workspace_kind_from_tools(Tools({"time", "time", "web_fetch"})), WorkspaceKind::Custom);
  EXPECT_EQ(workspace_kind_from_tools(Tools({"time", "web_fetch", "web_search", "shell"})), WorkspaceKind::Custom);
  EXPECT_EQ(workspace_kind_from_tools(Tools(std::vector<std::string>{})), WorkspaceKind::Custom);
}

TEST(Checks, NumberAndTextForms) {
  EXPECT_EQ(format_number(2.0), "2");
  EXPECT_EQ(format_number(0.96f), "0.96");
  EXPECT_EQ(format_number(1e21), "1000000000000000000000");
  EXPECT_EQ(format_number(-std::numeric_limits<double>::infinity()), "-inf");
  EXPECT_EQ(common::quote_escaped("a\"b\\\n\x01"), "\"a\\\"b\\\\\\n\\u{1}\"");
}

}  // namespace
}  // namespace vantro::config
