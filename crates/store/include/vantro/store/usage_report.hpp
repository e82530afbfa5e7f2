#pragma once
// The figures of the usage view: calls, tokens and cost grouped several ways, and per-tool statistics.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vantro/common/cost.hpp"
#include "vantro/common/ids.hpp"
#include "vantro/store/session.hpp"
#include "vantro/store/timestamp.hpp"

namespace vantro::store {

// Both time bounds are inclusive. A session selects its whole tree.
struct UsageFilter {
  std::optional<Timestamp> since{};
  std::optional<Timestamp> until{};
  std::int32_t utc_offset_minutes = 0;     // for the day buckets
  std::optional<std::string> time_zone{};  // IANA name; when set, the day buckets follow it instead
  std::optional<SessionKind> session_kind{};
  std::optional<common::WorkspaceId> workspace{};
  std::optional<common::SessionId> session{};
  std::optional<common::TurnId> turn{};
};

// One (key, currency, cost source) row of a grouping. Of the rows sharing a key only the first carries the
// key's distinct sessions and turns; the others hold 0.
struct UsageGroupRow {
  std::string group_key{};
  std::optional<std::string> group_label{};
  std::uint32_t calls = 0;
  std::uint32_t aux_calls = 0;
  std::uint32_t estimated_calls = 0;
  std::uint32_t sessions = 0;
  std::uint32_t turns = 0;
  std::int64_t input_tokens = 0;
  std::int64_t max_input_tokens = 0;
  std::int64_t output_tokens = 0;
  std::optional<std::int64_t> cache_read{};
  std::optional<std::int64_t> cache_write{};
  std::optional<std::int64_t> reasoning{};
  std::optional<double> cost{};
  std::string currency{};  // upper-cased; blank or missing is "USD"
  std::optional<common::CostSource> cost_source{};

  friend bool operator==(const UsageGroupRow&, const UsageGroupRow&) = default;
};

struct UsageReport {
  std::optional<std::int64_t> current_context_tokens{};  // only when the filter names a session
  std::vector<UsageGroupRow> latest_turn;
  std::vector<UsageGroupRow> totals;
  std::vector<UsageGroupRow> by_model;
  std::vector<UsageGroupRow> by_provider;
  std::vector<UsageGroupRow> by_day;
  std::vector<UsageGroupRow> by_session;
  std::vector<UsageGroupRow> by_workspace;
  std::vector<UsageGroupRow> by_aux_purpose;
  std::vector<UsageGroupRow> by_cost_source;
};

struct ToolUsageRow {
  std::string name{};
  std::uint32_t total = 0;
  std::uint32_t succeeded = 0;
  std::uint32_t failed = 0;
  std::uint32_t denied = 0;
  std::uint32_t timed_out = 0;
  std::uint32_t cancelled = 0;
  std::int64_t duration_ms = 0;

  friend bool operator==(const ToolUsageRow&, const ToolUsageRow&) = default;
};

}  // namespace vantro::store
