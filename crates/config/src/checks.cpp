#include "vantro/config/checks.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "vantro/common/ascii.hpp"
#include "vantro/common/cost.hpp"
#include "vantro/common/escape.hpp"
#include "vantro/common/utf8.hpp"

namespace vantro::config {
namespace {

bool positive(double v) { return std::isfinite(v) && v > 0; }

bool ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

template <class T>
std::string shortest(T value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  (void)ec;
  std::string text(buffer, end);
  // to_chars picks exponent notation for some magnitudes; messages want plain decimals.
  if (text.find('e') != std::string::npos) {
    char fixed[400];
    auto [fend, fec] = std::to_chars(fixed, fixed + sizeof fixed, value, std::chars_format::fixed);
    if (fec == std::errc()) text.assign(fixed, fend);
  }
  return text;
}

}  // namespace

std::string format_number(double value) { return shortest(value); }
std::string format_number(float value) { return shortest(value); }

bool is_currency_code(std::string_view code) {
  if (code.size() < 2 || code.size() > 12 || !ascii_letter(code[0])) return false;
  return std::all_of(code.begin() + 1, code.end(),
                     [](char c) { return ascii_letter(c) || ascii_digit(c) || c == '-' || c == '_'; });
}

std::string normalize_currency(std::string_view code) { return common::normalize_currency(code); }

std::optional<std::string> validate_exchange_rate(const ExchangeRate& rate) {
  auto from = common::trim_upper(rate.from);
  auto to = common::trim_upper(rate.to);
  if (!is_currency_code(from) || !is_currency_code(to)) {
    return "汇率的币种应当是货币代码（如 USD / CNY），收到 " + common::quote_escaped(rate.from) + " → " +
           common::quote_escaped(rate.to);
  }
  if (from == to) return from + " → " + to + " 这条汇率没有意义";
  if (!positive(rate.rate)) {
    return from + " → " + to + " 的汇率必须是正数，收到 " + format_number(rate.rate);
  }
  return std::nullopt;
}

std::optional<std::string> validate_display_currency(const CostConfig& cost) {
  if (!is_currency_code(normalize_currency(cost.display_currency))) {
    return "cost.display_currency 应当是货币代码（如 USD / CNY），收到 " + common::quote_escaped(cost.display_currency);
  }
  for (const auto& rate : cost.rates) {
    if (auto message = validate_exchange_rate(rate)) return message;
  }
  return std::nullopt;
}

std::optional<std::string> validate_web_search_provider(const WebSearchConfig& web_search) {
  if (!web_search.provider) return std::nullopt;
  const std::string name = common::ascii_lower(common::trim_unicode_white_space(*web_search.provider));
  if (name == "exa" || name == "parallel") return std::nullopt;
  return "tools.web_search.provider 只能是 exa 或 parallel，收到 " + common::quote_escaped(*web_search.provider);
}

std::optional<std::string> validate_quota(const QuotaConfig& quota) {
  if (common::trim_unicode_white_space(quota.label).empty()) return "quota.label 不能为空";
  if (!positive(quota.limit)) return "quota.limit 必须是正数，收到 " + format_number(quota.limit);
  if (quota.warn && !(positive(*quota.warn) && *quota.warn < 1)) {
    return "quota.warn 必须是大于 0、小于 1 的比例";
  }
  // A threshold of nothing would warn before anything is used.
  if (quota.warn_at && !positive(*quota.warn_at))
    return "quota.warn_at 必须是正数，收到 " + format_number(*quota.warn_at);
  if (const auto* rolling = std::get_if<RollingWindow>(&quota.window); rolling && rolling->hours == 0) {
    return "rolling quota.hours 至少为 1";
  }
  return std::nullopt;
}

std::optional<std::string> validate_budget(const SpendingBudget& budget) {
  const std::pair<const char*, const std::optional<double>*> amounts[] = {
      {"per_turn", &budget.per_turn}, {"per_session", &budget.per_session}, {"per_task", &budget.per_task}};
  for (const auto& [key, value] : amounts) {
    if (*value && !positive(**value)) {
      return std::string("budget.") + key + " 必须是正数（不限就别写这个键），收到 " + format_number(**value);
    }
  }
  if (budget.window) {
    if (!positive(budget.window->amount)) {
      return "budget.window.amount 必须是正数，收到 " + format_number(budget.window->amount);
    }
    if (budget.window->hours == 0) return "budget.window.hours 至少为 1";
  }
  return std::nullopt;
}

std::variant<ProviderKind, std::string> validate_provider_generic(Sdk sdk,
                                                                  const std::optional<GenericOpenAiDialect>& generic) {
  if (sdk == Sdk::OpenAiGeneric) {
    return ProviderKind{sdk, generic.value_or(GenericOpenAiDialect{})};
  }
  if (!generic) return ProviderKind{sdk, std::nullopt};
  return "`generic` 只能配在 sdk: openai_generic 上，当前 sdk 是 " + std::string(display_name(sdk)) +
         "；有名有姓的厂商差异写在 client 代码里，不走声明式覆盖";
}

std::vector<std::string> default_workspace_tools() { return {"time", "web_fetch", "web_search"}; }

WorkspaceKind workspace_kind_from_tools(const std::optional<std::vector<std::string>>& tools) {
  if (!tools) return WorkspaceKind::Coding;
  if (tools->size() != 3) return WorkspaceKind::Custom;
  for (const auto& name : default_workspace_tools()) {
    if (std::find(tools->begin(), tools->end(), name) == tools->end()) return WorkspaceKind::Custom;
  }
  return WorkspaceKind::Chat;
}

}  // namespace vantro::config
