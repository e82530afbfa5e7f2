#pragma once
// The engine's steps between the store's grouped usage rows and the usage view: merging rows that share a
// key (the store splits a key by currency and cost source), assembling the summary with its sorted lists,
// and computing where one quota stands. Plain functions over data in memory.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "vantro/common/cost.hpp"
#include "vantro/config/model_records.hpp"
#include "vantro/engine/api/usage_records.hpp"
#include "vantro/engine/error.hpp"
#include "vantro/store/timestamp.hpp"
#include "vantro/store/usage_report.hpp"

namespace vantro::engine {

// One group per distinct key, in no particular order. Token sums saturate; costs are converted into the
// display currency, and amounts without a rate are listed apart instead of failing.
std::vector<api::UsageGroup> group_usage_rows(const std::vector<store::UsageGroupRow>& rows,
                                              const common::CostConfig& cost);

// The usage view: totals, lists by cost then tokens then key (days and cost sources by key), tool figures
// in the order given.
api::UsageSummary build_usage_summary(const store::UsageReport& report, const std::vector<store::ToolUsageRow>& tools,
                                      const common::CostConfig& cost);

// A quota's window, as the scheduler's window rules computed it.
struct QuotaWindowBounds {
  store::Timestamp start;
  store::Timestamp end;
  std::optional<store::Timestamp> reset_at{};
  std::optional<std::uint32_t> rolling_hours{};
};

// The configured currency trimmed and upper-cased; "USD" when absent or blank.
std::string quota_currency(const config::QuotaConfig& quota);

// Where the quota stands over `report` (its by-model and by-provider rows of the window). A cost quota
// whose usage holds a currency without a rate to the quota's fails with an invalid argument.
[[nodiscard]] std::expected<api::QuotaStatus, EngineError> quota_status(const config::QuotaConfig& quota,
                                                                        const api::QuotaScope& scope,
                                                                        const QuotaWindowBounds& window,
                                                                        const store::UsageReport& report,
                                                                        const common::CostConfig& cost);

}  // namespace vantro::engine
