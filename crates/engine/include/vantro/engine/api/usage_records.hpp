#pragma once
// Requests and replies of the usage operations of the engine interface.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vantro/agent/usage_counts.hpp"
#include "vantro/codec/document.hpp"
#include "vantro/codec/declared_codec.hpp"
#include "vantro/codec/describe.hpp"
#include "vantro/codec/timestamp.hpp"
#include "vantro/common/cost.hpp"
#include "vantro/common/cost_json.hpp"
#include "vantro/common/ids.hpp"
#include "vantro/config/codecs.hpp"
#include "vantro/config/model_records.hpp"
#include "vantro/engine/api/workspace_records.hpp"

namespace vantro::engine::api {

enum class UsageSessionKind { chat, task };
constexpr auto describe(codec::tag_t<UsageSessionKind>) {
  return codec::unit_enum<UsageSessionKind>("UsageSessionKind", "chat", "task");
}

struct UsageSummaryReq {
  std::optional<WorkspaceSelector> workspace{};
  std::optional<common::SessionId> session_id{};
  std::optional<UsageSessionKind> session_kind{};
  // Instants the store can count in (the years 1677 to 2262); others fail to read ("input is out of range").
  std::optional<std::chrono::sys_time<std::chrono::nanoseconds>> since{};
  std::optional<std::chrono::sys_time<std::chrono::nanoseconds>> until{};
  std::int32_t utc_offset_minutes = 0;
  // The caller's IANA zone: when given, days follow it (summer time included) instead of the fixed offset.
  // A key of the object form only.
  std::optional<std::string> time_zone{};
};
constexpr auto describe(codec::tag_t<UsageSummaryReq>) {
  using namespace codec;
  using R = UsageSummaryReq;
  return record<R>("UsageSummaryReq", omissible("workspace", &R::workspace), omissible("session_id", &R::session_id),
                   omissible("session_kind", &R::session_kind), omissible("since", &R::since),
                   omissible("until", &R::until), defaulted("utc_offset_minutes", &R::utc_offset_minutes),
                   omissible("time_zone", &R::time_zone).only_keyed());
}

using TokenUsage = agent::TokenUsage;
// A total in the display currency, its least certain source, and what no exchange rate could convert.
using CostView = common::CostTotal;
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
constexpr auto describe(codec::tag_t<UsageGroup>) {
  using namespace codec;
  using R = UsageGroup;
  return record<R>("UsageGroup", required("key", &R::key), omissible("label", &R::label), required("calls", &R::calls),
                   required("sessions", &R::sessions), required("turns", &R::turns),
                   required("aux_calls", &R::aux_calls), required("estimated_calls", &R::estimated_calls),
                   required("tokens", &R::tokens), required("max_input_tokens", &R::max_input_tokens),
                   omissible("cost", &R::cost), omissible("avg_first_token_ms", &R::avg_first_token_ms),
                   omissible("avg_response_ms", &R::avg_response_ms), omissible("avg_turn_ms", &R::avg_turn_ms));
}
using ToolStats = agent::ToolStats;
struct ToolUsageGroup {
  std::string name{};
  ToolStats stats{};
  std::uint64_t duration_ms = 0;
};
constexpr auto describe(codec::tag_t<ToolUsageGroup>) {
  using namespace codec;
  using R = ToolUsageGroup;
  return record<R>("ToolUsageGroup", required("name", &R::name), required("stats", &R::stats),
                   required("duration_ms", &R::duration_ms));
}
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
  std::uint32_t total_tool_calls = 0;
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
// Keys in the reply's order, which differs from the members'.
constexpr auto describe(codec::tag_t<UsageSummary>) {
  using namespace codec;
  using R = UsageSummary;
  return record<R>(
      "UsageSummary", required("tokens", &R::tokens), omissible("current_context_tokens", &R::current_context_tokens),
      required("max_input_tokens", &R::max_input_tokens), omissible("cost", &R::cost), required("calls", &R::calls),
      required("main_calls", &R::main_calls), required("aux_calls", &R::aux_calls), required("sessions", &R::sessions),
      required("turns", &R::turns), required("estimated_calls", &R::estimated_calls),
      omissible("aux_cost", &R::aux_cost), required("total_tool_calls", &R::total_tool_calls),
      required("total_tool_duration_ms", &R::total_tool_duration_ms),
      omissible("avg_first_token_ms", &R::avg_first_token_ms), omissible("avg_response_ms", &R::avg_response_ms),
      omissible("avg_turn_ms", &R::avg_turn_ms), required("by_model", &R::by_model),
      required("by_provider", &R::by_provider), required("by_day", &R::by_day), required("by_session", &R::by_session),
      required("by_workspace", &R::by_workspace), required("by_aux_purpose", &R::by_aux_purpose),
      required("by_cost_source", &R::by_cost_source), omissible("latest_turn", &R::latest_turn),
      required("by_tool", &R::by_tool));
}

struct QuotaScope {
  std::string provider_name{};
  std::optional<std::string> model_name{};
};
constexpr auto describe(codec::tag_t<QuotaScope>) {
  using namespace codec;
  return record<QuotaScope>("QuotaScope", required("provider_name", &QuotaScope::provider_name),
                            omissible("model_name", &QuotaScope::model_name));
}
enum class QuotaState { ok, warn, exceeded };
constexpr auto describe(codec::tag_t<QuotaState>) {
  return codec::unit_enum<QuotaState>("QuotaState", "ok", "warn", "exceeded");
}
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
constexpr auto describe(codec::tag_t<QuotaStatus>) {
  using namespace codec;
  using R = QuotaStatus;
  return record<R>("QuotaStatus", required("label", &R::label), required("scope", &R::scope),
                   required("metric", &R::metric), required("used", &R::used), required("limit", &R::limit),
                   required("pct", &R::pct), required("state", &R::state), omissible("currency", &R::currency),
                   required("window_start_ms", &R::window_start_ms), required("window_end_ms", &R::window_end_ms),
                   omissible("window_reset_at_ms", &R::window_reset_at_ms),
                   omissible("rolling_hours", &R::rolling_hours));
}

}  // namespace vantro::engine::api

// Their codecs are compiled once, in the engine (src/api/, one source per group of headers).
VANTRO_CODEC_DECLARE(vantro::engine::api::UsageSummaryReq);
VANTRO_CODEC_DECLARE(vantro::engine::api::UsageGroup);
VANTRO_CODEC_DECLARE(vantro::engine::api::ToolUsageGroup);
VANTRO_CODEC_DECLARE(vantro::engine::api::UsageSummary);
VANTRO_CODEC_DECLARE(vantro::engine::api::QuotaScope);
VANTRO_CODEC_DECLARE(vantro::engine::api::QuotaStatus);
