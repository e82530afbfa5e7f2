// Merging usage rows into groups, the usage summary and quota status.

#include "vantro/engine/usage_report.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>

namespace vantro::engine {
namespace {

using api::CostView;
using api::UsageGroup;

constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();

std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) { return a > kMax - b ? kMax : a + b; }
// Store figures are signed; a negative one (never written by the store) counts as nothing.
std::uint64_t add_saturating(std::uint64_t a, std::int64_t b) {
  return add_saturating(a, static_cast<std::uint64_t>(std::max<std::int64_t>(b, 0)));
}

void add_optional(std::optional<std::uint64_t>& sum, const std::optional<std::int64_t>& value) {
  if (!value) return;
  sum = add_saturating(sum.value_or(0), *value);
}

std::optional<CostView> cost_view(const common::CostByCurrency& costs, const common::CostConfig& config) {
  return costs.total_in(config);
}

struct Accumulator {
  UsageGroup group;
  common::CostByCurrency costs;
};

double cost_of(const UsageGroup& g) { return g.cost ? g.cost->amount : 0.0; }
std::uint64_t tokens_of(const UsageGroup& g) { return add_saturating(g.tokens.input, g.tokens.output); }

void sort_by_cost(std::vector<UsageGroup>& groups) {
  std::ranges::sort(groups, [](const UsageGroup& a, const UsageGroup& b) {
    if (cost_of(a) != cost_of(b)) return cost_of(a) > cost_of(b);
    if (tokens_of(a) != tokens_of(b)) return tokens_of(a) > tokens_of(b);
    return a.key < b.key;
  });
}

void sort_by_key(std::vector<UsageGroup>& groups) {
  std::ranges::sort(groups, [](const UsageGroup& a, const UsageGroup& b) { return a.key < b.key; });
}

std::int64_t unix_ms(store::Timestamp t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

}  // namespace

std::vector<UsageGroup> group_usage_rows(const std::vector<store::UsageGroupRow>& rows,
                                         const common::CostConfig& cost) {
  std::map<std::string, Accumulator, std::less<>> groups;
  for (const auto& row : rows) {
    auto [it, fresh] = groups.try_emplace(row.group_key);
    auto& g = it->second.group;
    if (fresh) g.key = row.group_key;
    if (!g.label && row.group_label) g.label = row.group_label;
    g.calls += row.calls;
    g.aux_calls += row.aux_calls;
    g.estimated_calls += row.estimated_calls;
    g.sessions += row.sessions;
    g.turns += row.turns;
    g.tokens.input = add_saturating(g.tokens.input, row.input_tokens);
    g.tokens.output = add_saturating(g.tokens.output, row.output_tokens);
    add_optional(g.tokens.cache_read, row.cache_read);
    add_optional(g.tokens.cache_write, row.cache_write);
    add_optional(g.tokens.reasoning, row.reasoning);
    g.max_input_tokens = std::max(g.max_input_tokens, add_saturating(std::uint64_t{0}, row.max_input_tokens));
    if (row.cost) it->second.costs.add(*row.cost, row.currency, row.cost_source);
  }
  std::vector<UsageGroup> out;
  out.reserve(groups.size());
  for (auto& [key, acc] : groups) {
    acc.group.cost = cost_view(acc.costs, cost);
    out.push_back(std::move(acc.group));
  }
  return out;
}

api::UsageSummary build_usage_summary(const store::UsageReport& report, const std::vector<store::ToolUsageRow>& tools,
                                      const common::CostConfig& cost) {
  api::UsageSummary s;
  if (auto totals = group_usage_rows(report.totals, cost); !totals.empty()) {
    auto& t = totals.front();
    s.tokens = t.tokens;
    s.max_input_tokens = t.max_input_tokens;
    s.calls = t.calls;
    s.aux_calls = t.aux_calls;
    s.sessions = t.sessions;
    s.turns = t.turns;
    s.estimated_calls = t.estimated_calls;
    s.cost = t.cost;
  }
  s.main_calls = s.calls > s.aux_calls ? s.calls - s.aux_calls : 0;
  for (const auto& tool : tools) {
    s.total_tool_calls += tool.total;
    s.total_tool_duration_ms = add_saturating(s.total_tool_duration_ms, tool.duration_ms);
  }
  common::CostByCurrency aux;
  for (const auto& row : report.by_aux_purpose)
    if (row.cost) aux.add(*row.cost, row.currency, row.cost_source);
  s.aux_cost = cost_view(aux, cost);

  const std::pair<std::vector<UsageGroup>*, const std::vector<store::UsageGroupRow>*> by_cost[] = {
      {&s.by_model, &report.by_model},
      {&s.by_provider, &report.by_provider},
      {&s.by_session, &report.by_session},
      {&s.by_workspace, &report.by_workspace},
      {&s.by_aux_purpose, &report.by_aux_purpose}};
  for (auto [out, rows] : by_cost) {
    *out = group_usage_rows(*rows, cost);
    sort_by_cost(*out);
  }
  s.by_day = group_usage_rows(report.by_day, cost);
  sort_by_key(s.by_day);
  s.by_cost_source = group_usage_rows(report.by_cost_source, cost);
  sort_by_key(s.by_cost_source);
  if (auto latest = group_usage_rows(report.latest_turn, cost); !latest.empty()) s.latest_turn = latest.front();
  for (const auto& tool : tools) {
    s.by_tool.push_back({tool.name,
                         {tool.total, tool.succeeded, tool.failed, tool.denied, tool.timed_out, tool.cancelled},
                         add_saturating(std::uint64_t{0}, tool.duration_ms)});
  }
  if (report.current_context_tokens)
    s.current_context_tokens = add_saturating(std::uint64_t{0}, *report.current_context_tokens);
  return s;
}

std::string quota_currency(const config::QuotaConfig& quota) {
  return common::normalize_currency(quota.currency.value_or(""));
}

std::expected<api::QuotaStatus, EngineError> quota_status(const config::QuotaConfig& quota,
                                                          const api::QuotaScope& scope, const QuotaWindowBounds& window,
                                                          const store::UsageReport& report,
                                                          const common::CostConfig& cost) {
  const bool by_model = scope.model_name.has_value();
  const std::string key = by_model ? scope.provider_name + ":" + *scope.model_name : scope.provider_name;
  const std::string currency = quota_currency(quota);
  double used = 0;
  for (const auto& row : by_model ? report.by_model : report.by_provider) {
    if (row.group_key != key) continue;
    switch (quota.metric) {
      case config::QuotaMetric::InputTokens: used += static_cast<double>(row.input_tokens); break;
      case config::QuotaMetric::OutputTokens: used += static_cast<double>(row.output_tokens); break;
      case config::QuotaMetric::TotalTokens:
        used += static_cast<double>(row.input_tokens) + static_cast<double>(row.output_tokens);
        break;
      case config::QuotaMetric::Requests: used += row.calls; break;
      case config::QuotaMetric::CostUsd: {
        if (!row.cost) break;
        auto converted = common::convert_currency(cost, *row.cost, row.currency, currency);
        if (!converted)
          return std::unexpected(EngineError::invalid_argument("quota `" + quota.label + "` 无法把 " + row.currency +
                                                               " 换算为 " + currency + "：请配置汇率"));
        used += *converted;
        break;
      }
    }
  }
  std::optional<double> warn_threshold = quota.warn_at;
  if (!warn_threshold && quota.warn && *quota.warn > 0) warn_threshold = quota.limit * *quota.warn;

  api::QuotaStatus status;
  status.label = quota.label;
  status.scope = scope;
  status.metric = quota.metric;
  status.used = used;
  status.limit = quota.limit;
  status.pct = quota.limit > 0 ? used / quota.limit : 0;
  status.state = quota.limit > 0 && used >= quota.limit      ? api::QuotaState::exceeded
                 : warn_threshold && used >= *warn_threshold ? api::QuotaState::warn
                                                             : api::QuotaState::ok;
  if (quota.metric == config::QuotaMetric::CostUsd) status.currency = currency;
  status.window_start_ms = unix_ms(window.start);
  status.window_end_ms = unix_ms(window.end);
  if (window.reset_at) status.window_reset_at_ms = unix_ms(*window.reset_at);
  status.rolling_hours = window.rolling_hours;
  return status;
}

}  // namespace vantro::engine
