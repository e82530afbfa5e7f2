#pragma once
// Requests and replies of the usage operations of the engine interface.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vantro/codec/document.hpp"
#include "vantro/common/cost.hpp"
#include "vantro/common/ids.hpp"
#include "vantro/config/model_records.hpp"
#include "vantro/engine/api/workspace_records.hpp"

namespace vantro::engine::api {

enum class UsageSessionKind { chat, task };

struct UsageSummaryReq {
  std::optional<WorkspaceSelector> workspace{};
  std::optional<common::SessionId> session_id{};
  std::optional<UsageSessionKind> session_kind{};
  std::optional<std::string> since{};  // RFC 3339
  std::optional<std::string> until{};
  std::int32_t utc_offset_minutes = 0;
};

struct TokenUsage {
  std::uint64_t input = 0;
  std::uint64_t output = 0;
  std::optional<std::uint64_t> cache_read{};
  std::optional<std::uint64_t> cache_write{};
  std::optional<std::uint64_t> reasoning{};
};
struct CostView {
  double amount = 0;
  std::string currency{};
  std::optional<common::CostSource> source{};
  // Amounts in currencies without an exchange rate, per currency.
  std::vector<std::pair<std::string, double>> unconverted{};
};
struct UsageGroup {
  std::string key{};
  std::optional<std::string> label{};
  std::uint32_t calls = 0;
  std::uint32_t sessions = 0;
  std::uint32_t turns = 0;
  std::uint32_t aux_calls = 0;
  std::uint32_t estimated_calls = 0;
  TokenUsage tokens{};
  std::uint64_t max_input_tokens = 0;
  std::optional<CostView> cost{};
  std::optional<std::uint64_t> avg_first_token_ms{};
  std::optional<std::uint64_t> avg_response_ms{};
  std::optional<std::uint64_t> avg_turn_ms{};
};
struct ToolStats {
  std::uint64_t total = 0;
  std::uint64_t succeeded = 0;
  std::uint64_t failed = 0;
  std::uint64_t denied = 0;
  std::uint64_t timed_out = 0;
  std::uint64_t cancelled = 0;
};
struct ToolUsageGroup {
  std::string name{};
  ToolStats stats{};
  std::uint64_t duration_ms = 0;
};
struct UsageSummary {
  TokenUsage tokens{};
  std::optional<std::uint64_t> current_context_tokens{};
  std::uint64_t max_input_tokens = 0;
  std::uint32_t calls = 0;
  std::uint32_t main_calls = 0;
  std::uint32_t aux_calls = 0;
  std::uint32_t sessions = 0;
  std::optional<CostView> cost{};
  std::uint32_t turns = 0;
  std::uint32_t estimated_calls = 0;
  std::uint64_t total_tool_calls = 0;
  std::uint64_t total_tool_duration_ms = 0;
  std::optional<std::uint64_t> avg_first_token_ms{};
  std::optional<std::uint64_t> avg_response_ms{};
  std::optional<std::uint64_t> avg_turn_ms{};
  std::vector<UsageGroup> by_model{};
  std::vector<UsageGroup> by_provider{};
  std::vector<UsageGroup> by_day{};
  std::vector<UsageGroup> by_session{};
  std::vector<UsageGroup> by_workspace{};
  std::vector<UsageGroup> by_aux_purpose{};
  std::vector<UsageGroup> by_cost_source{};
  std::vector<ToolUsageGroup> by_tool{};
  std::optional<CostView> aux_cost{};
  std::optional<UsageGroup> latest_turn{};
};

struct QuotaScope {
  std::string provider_name{};
  std::optional<std::string> model_name{};
};
enum class QuotaState { ok, warn, exceeded };
struct QuotaStatus {
  std::string label{};
  QuotaScope scope{};
  config::QuotaMetric metric = config::QuotaMetric::TotalTokens;
  double used = 0;
  double limit = 0;
  double pct = 0;
  QuotaState state = QuotaState::ok;
  std::optional<std::string> currency{};
  std::int64_t window_start_ms = 0;
  std::int64_t window_end_ms = 0;
  std::optional<std::int64_t> window_reset_at_ms{};
  std::optional<std::uint32_t> rolling_hours{};
};

}  // namespace vantro::engine::api
