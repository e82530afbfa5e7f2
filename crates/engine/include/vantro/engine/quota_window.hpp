#pragma once
// The current window of a quota: a rolling window of N hours ends now and began N hours ago; a calendar
// window began at the local midnight that opened the current day, week (from `week_start`) or month (from
// `anchor_day`, 0 counting as 1 and anything above 28 as 28) in its time zone, ends now, and resets at the
// midnight that opens the next period. A midnight the zone skips is taken at the first instant after the gap.

#include <expected>
#include <string>

#include "vantro/config/model_records.hpp"
#include "vantro/engine/usage_report.hpp"

namespace vantro::engine {

// An unknown time zone or a midnight past the last timestamp fails with a text naming it. A rolling window reaching
// back before the epoch starts at the epoch.
[[nodiscard]] std::expected<QuotaWindowBounds, std::string> quota_window_bounds(const config::QuotaWindow& window,
                                                                                store::Timestamp now);

}  // namespace vantro::engine
