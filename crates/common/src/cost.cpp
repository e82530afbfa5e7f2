#include "vantro/common/cost.hpp"

#include <algorithm>
#include <cmath>

#include "vantro/common/ascii.hpp"
#include "vantro/common/utf8.hpp"

namespace vantro::common {
namespace {

CostSource less_reliable(CostSource a, CostSource b) { return a > b ? a : b; }

}  // namespace

std::string_view cost_source_text(CostSource source) {
  switch (source) {
    case CostSource::ProviderReported: return "provider_reported";
    case CostSource::LocalPricing: return "local_pricing";
    case CostSource::Estimated: return "estimated";
  }
  return "estimated";
}

std::optional<CostSource> cost_source_from_text(std::string_view text) {
  for (auto s : {CostSource::ProviderReported, CostSource::LocalPricing, CostSource::Estimated})
    if (cost_source_text(s) == text) return s;
  return std::nullopt;
}

std::expected<CostSource, ColumnError> cost_source_from_column(ColumnType type, std::string_view bytes) {
  if (auto err = check_text_column(type, bytes)) return std::unexpected(std::move(*err));
  if (auto s = cost_source_from_text(bytes)) return *s;
  return std::unexpected(
      ColumnError{ColumnError::Kind::Parse, type, IdParseError{"CostSource", std::string(bytes)}, 0});
}

std::string trim_upper(std::string_view code) { return ascii_upper(trim_unicode_white_space(code)); }

std::string normalize_currency(std::string_view code) {
  std::string out = trim_upper(code);
  if (out.empty()) out = "USD";
  return out;
}

std::string display_currency(const CostConfig& config) { return normalize_currency(config.display_currency); }

std::optional<double> convert_currency(const CostConfig& config, double amount, std::string_view from,
                                       std::string_view to) {
  const std::string target = normalize_currency(to);
  const std::string source = trim_upper(from);
  if (source == target) return amount;
  for (const auto& r : config.rates) {
    if (!std::isfinite(r.rate) || !(r.rate > 0)) continue;
    const std::string rf = trim_upper(r.from);
    const std::string rt = trim_upper(r.to);
    if (rf == source && rt == target) return amount * r.rate;
    if (rf == target && rt == source) return amount / r.rate;
  }
  return std::nullopt;
}

void CostByCurrency::add(double amount, std::string_view currency, std::optional<CostSource> source) {
  // No record can carry a non-finite amount: it is no amount.
  if (!std::isfinite(amount)) return;
  amounts_[normalize_currency(currency)] += amount;
  if (!source_) {
    source_ = source.value_or(CostSource::LocalPricing);
  } else if (source) {
    source_ = less_reliable(*source_, *source);
  }
}

void CostByCurrency::merge(const CostByCurrency& other) {
  for (const auto& [code, amount] : other.amounts_) amounts_[code] += amount;
  if (!source_) {
    source_ = other.source_;
  } else if (other.source_) {
    source_ = less_reliable(*source_, *other.source_);
  }
}

std::optional<CostTotal> CostByCurrency::total_in(const CostConfig& config) const {
  if (!source_) return std::nullopt;
  CostTotal total;
  total.currency = display_currency(config);
  total.source = *source_;
  for (const auto& [code, amount] : amounts_) {
    if (auto converted = convert_currency(config, amount, code, total.currency)) {
      total.amount += *converted;
    } else {
      total.unconverted.push_back(CurrencyAmount{amount, code});
    }
  }
  // Sums of amounts past any real cost (or a rate that is) overflow: then there is no total to show.
  const auto finite = [](const CurrencyAmount& part) { return std::isfinite(part.amount); };
  if (!std::isfinite(total.amount) || !std::all_of(total.unconverted.begin(), total.unconverted.end(), finite))
    return std::nullopt;
  return total;
}

std::string Purpose::as_str() const {
  switch (kind) {
    case Kind::Main: return "main";
    case Kind::Title: return "title";
    case Kind::Compaction: return "compaction";
    case Kind::Approval: return "approval";
    case Kind::ApprovalDeep: return "approval_deep";
    case Kind::Utility: return "utility";
    case Kind::Agent: return "agent:" + agent;
  }
  return "main";
}

}  // namespace vantro::common
