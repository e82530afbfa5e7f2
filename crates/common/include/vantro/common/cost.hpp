#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantro/common/column.hpp"

namespace vantro::common {

// How a cost was obtained, from most to least reliable.
enum class CostSource : std::uint8_t { ProviderReported = 0, LocalPricing = 1, Estimated = 2 };

// "provider_reported", "local_pricing", "estimated": the JSON and database text.
std::string_view cost_source_text(CostSource source);
std::optional<CostSource> cost_source_from_text(std::string_view text);
// Reads a database value; any text but the three above fails with a malformed "CostSource".
[[nodiscard]] std::expected<CostSource, ColumnError> cost_source_from_column(ColumnType type, std::string_view bytes);

// One exchange rate of the `cost` configuration: one unit of `from` is worth `rate` units of `to`.
struct ExchangeRate {
  std::string from;
  std::string to;
  double rate = 0;
  bool operator==(const ExchangeRate&) const = default;
};

// The `cost` section of config.yaml: the currency in which costs are shown and the rates between
// currencies, usable in either direction.
struct CostConfig {
  std::string display_currency = "USD";
  std::vector<ExchangeRate> rates;
  bool operator==(const CostConfig&) const = default;
};

// Trims Unicode white space and upper-cases ASCII letters; blank becomes "USD".
std::string normalize_currency(std::string_view code);
// The same without the "USD" fallback.
std::string trim_upper(std::string_view code);

std::string display_currency(const CostConfig& config);

// Converts by a direct or an inverse rate only (the first usable entry in list order); nothing when
// no finite, positive rate links the two codes. Equal codes convert to the amount itself.
std::optional<double> convert_currency(const CostConfig& config, double amount, std::string_view from,
                                       std::string_view to);

struct CurrencyAmount {
  double amount = 0;
  std::string currency;

  friend bool operator==(const CurrencyAmount&, const CurrencyAmount&) = default;
};

struct CostTotal {
  double amount = 0;
  std::string currency;
  CostSource source = CostSource::LocalPricing;
  std::vector<CurrencyAmount> unconverted;  // in currency-code order

  friend bool operator==(const CostTotal&, const CostTotal&) = default;
};

// A running sum per currency that remembers the least reliable source added to it.
class CostByCurrency {
 public:
  // A blank currency adds to "USD"; no source counts as local pricing for the first amount.
  void add(double amount, std::string_view currency, std::optional<CostSource> source = std::nullopt);
  void merge(const CostByCurrency& other);
  // One total in the display currency; nothing when no amount was ever added.
  std::optional<CostTotal> total_in(const CostConfig& config) const;

  const std::map<std::string, double>& amounts() const { return amounts_; }
  std::optional<CostSource> source() const { return source_; }

 private:
  std::map<std::string, double> amounts_;
  std::optional<CostSource> source_;
};

// Why a model call was made; its text labels usage rows and names the model role.
struct Purpose {
  enum class Kind : std::uint8_t { Main, Title, Compaction, Approval, ApprovalDeep, Utility, Agent };
  Kind kind = Kind::Main;
  std::string agent;  // for Kind::Agent: the sub-agent's name

  static Purpose agent_named(std::string name) { return Purpose{Kind::Agent, std::move(name)}; }

  // "main", "title", "compaction", "approval", "approval_deep", "utility", "agent:<name>".
  std::string as_str() const;

  friend bool operator==(const Purpose&, const Purpose&) = default;
};

}  // namespace vantro::common
