#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vantro/config/model_records.hpp"
#include "vantro/config/sections.hpp"

namespace vantro::config {

// Value checks over the effective configuration. Each gives nothing when the record is
// acceptable, or the message of the first problem found.

bool is_currency_code(std::string_view code);
// Trimmed, ASCII upper-cased, and "USD" when blank.
std::string normalize_currency(std::string_view code);

std::optional<std::string> validate_display_currency(const CostConfig& cost);
std::optional<std::string> validate_exchange_rate(const ExchangeRate& rate);
std::optional<std::string> validate_web_search_provider(const WebSearchConfig& web_search);
std::optional<std::string> validate_quota(const QuotaConfig& quota);

// The spending budget of a policy file.
struct BudgetWindow {
  double amount = 0;
  std::uint32_t hours = 0;
};
struct SpendingBudget {
  std::optional<double> per_turn;
  std::optional<double> per_session;
  std::optional<double> per_task;
  std::optional<BudgetWindow> window;
};
std::optional<std::string> validate_budget(const SpendingBudget& budget);

// The dialect a provider's client uses: the sdk, and for openai_generic its dialect.
struct ProviderKind {
  Sdk sdk = Sdk::OpenAiChat;
  std::optional<GenericOpenAiDialect> dialect;  // set exactly for openai_generic
  bool operator==(const ProviderKind&) const = default;
};
// A `generic` block is only for openai_generic.
std::variant<ProviderKind, std::string> validate_provider_generic(Sdk sdk,
                                                                  const std::optional<GenericOpenAiDialect>& generic);

enum class WorkspaceKind { Coding, Chat, Custom };
// The tools of a chat workspace, in order.
std::vector<std::string> default_workspace_tools();
WorkspaceKind workspace_kind_from_tools(const std::optional<std::vector<std::string>>& tools);

// Shortest decimal form: 2 rather than 2.0, NaN, inf.
std::string format_number(double value);
std::string format_number(float value);

}  // namespace vantro::config
