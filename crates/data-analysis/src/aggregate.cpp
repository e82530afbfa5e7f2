// Grouping with count, sum, mean, min and max per group, and the aggregate operation.
#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

#include "memory_budget.hpp"
#include "operations.hpp"
#include "vantro/common/utf8.hpp"

namespace vantro::data_analysis {
namespace {

constexpr std::size_t kMaxGroups = 200000;
constexpr std::uint64_t kDefaultAggregateLimit = 2000;

struct AggregationState {
  bool has_min = false;
  double min = 0.0;
  bool has_max = false;
  double max = 0.0;
  std::uint64_t count = 0;
  double total = 0.0;
  std::uint64_t numeric_count = 0;
};

struct ResolvedAggregation {
  std::string function;
  std::optional<std::size_t> column;
  bool is_count = false;
};

struct KeyHash {
  std::size_t operator()(const std::vector<std::string>& key) const {
    std::size_t h = key.size();
    for (const std::string& part : key) h = h * 1000003 ^ std::hash<std::string>{}(part);
    return h;
  }
};

// Groups are found by hash while rows stream in and handed out in key order once at the end.
struct Groups {
  std::unordered_map<std::vector<std::string>, std::size_t, KeyHash> index;
  std::vector<std::vector<AggregationState>> states;

  std::vector<std::pair<const std::vector<std::string>*, std::size_t>> in_key_order() const {
    std::vector<std::pair<const std::vector<std::string>*, std::size_t>> out;
    out.reserve(index.size());
    for (const auto& [key, at] : index) out.emplace_back(&key, at);
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
    return out;
  }
};

Cell aggregation_value(std::string_view function, const AggregationState& s) {
  if (function == "count") return Cell::of_number(static_cast<double>(s.count));
  if (function == "sum") return Cell::of_number(s.total);
  if (function == "mean")
    return s.numeric_count == 0 ? Cell::empty() : Cell::of_number(s.total / static_cast<double>(s.numeric_count));
  if (function == "min") return s.has_min ? Cell::of_number(s.min) : Cell::empty();
  if (function == "max") return s.has_max ? Cell::of_number(s.max) : Cell::empty();
  return Cell::empty();
}

void accumulate(AggregationState& s, const ResolvedAggregation& a, const Row& row) {
  if (!a.column) {
    ++s.count;
    return;
  }
  const Cell& c = row[*a.column];
  if (!a.is_count || c.is_bool() || c.is_number() || (c.is_text() && !common::is_unicode_blank(c.text))) ++s.count;
  const auto v = numeric_value(c);
  if (!v) return;
  s.total += *v;
  ++s.numeric_count;
  s.min = s.has_min ? std::min(s.min, *v) : *v;
  s.max = s.has_max ? std::max(s.max, *v) : *v;
  s.has_min = s.has_max = true;
}

// Later repeats of an output name get the first free "_{k}" suffix, so that every column of the result
// keeps its own key in the row objects.
std::vector<std::string> unique_output_names(std::vector<std::string> names) {
  std::map<std::string, std::size_t> used;
  for (const std::string& n : names) used.emplace(n, 0);
  std::set<std::string> taken;
  for (std::string& n : names) {
    if (taken.insert(n).second) continue;
    n = first_free_suffix(n, 2, [&](const std::string& s) { return !taken.contains(s) && !used.contains(s); }).first;
    taken.insert(n);
  }
  return names;
}

// What a new group keeps: its key texts in the index, its states, and the index's node.
std::uint64_t group_bytes(const std::vector<std::string>& key, std::size_t aggregations) {
  std::uint64_t bytes = 64 + aggregations * sizeof(AggregationState);
  for (const std::string& part : key) bytes += sizeof(std::string) + part.size() + 1;
  return bytes;
}

}  // namespace

std::string aggregation_output_name(const Aggregation& a) {
  if (a.as) return *a.as;
  return a.function + "_" + (a.column ? *a.column : std::string("rows"));
}

std::expected<GroupedTable, std::string> group_aggregate(Dataset& dataset, const ScanContext& context,
                                                         const std::vector<std::string>& group_by,
                                                         const std::vector<Aggregation>& aggregations) {
  if (aggregations.empty())
    return std::unexpected(std::string("aggregate/chart with group_by requires at least one aggregation"));
  std::vector<std::size_t> group_columns;
  for (const std::string& name : group_by) {
    auto index = find_column(dataset.columns, name);
    if (!index) return std::unexpected(std::move(index.error()));
    group_columns.push_back(*index);
  }
  std::vector<ResolvedAggregation> resolved;
  for (const Aggregation& a : aggregations) {
    ResolvedAggregation r{a.function, std::nullopt, a.function == "count"};
    if (a.column) {
      auto index = find_column(dataset.columns, *a.column);
      if (!index) return std::unexpected(std::move(index.error()));
      r.column = *index;
    }
    resolved.push_back(std::move(r));
  }
  Groups groups;
  MemoryBudget budget;
  std::vector<std::string> key(group_columns.size());
  auto counts = scan_rows(dataset, context, [&](const Row& row) -> std::expected<void, std::string> {
    for (std::size_t i = 0; i < group_columns.size(); ++i) {
      key[i].clear();
      append_cell_text(key[i], row[group_columns[i]]);
    }
    auto it = groups.index.find(key);
    if (it == groups.index.end()) {
      if (groups.index.size() >= kMaxGroups)
        return std::unexpected("grouping produced more than " + std::to_string(kMaxGroups) +
                               " distinct groups; filter first, or group by fewer or lower-cardinality columns");
      if (!budget.charge(group_bytes(key, resolved.size())))
        return std::unexpected("the groups need more than " + std::to_string(budget.limit() >> 20) +
                               " MiB of memory for their keys; filter first, or group by fewer or shorter columns");
      it = groups.index.emplace(key, groups.states.size()).first;
      groups.states.emplace_back(resolved.size());
    }
    std::vector<AggregationState>& states = groups.states[it->second];
    for (std::size_t i = 0; i < resolved.size(); ++i) accumulate(states[i], resolved[i], row);
    return {};
  });
  if (!counts) return std::unexpected(std::move(counts.error()));
  if (group_columns.empty() && groups.index.empty()) {
    groups.index.emplace(key, 0);
    groups.states.emplace_back(resolved.size());
  }
  GroupedTable table;
  table.counts = *counts;
  std::vector<std::string> header = group_by;
  for (const Aggregation& a : aggregations) header.push_back(aggregation_output_name(a));
  table.header = unique_output_names(std::move(header));
  table.rows.reserve(groups.index.size());
  for (const auto& [k, at] : groups.in_key_order()) {
    const std::vector<AggregationState>& states = groups.states[at];
    Row row;
    row.reserve(table.header.size());
    for (const std::string& part : *k) row.push_back(Cell::of_text(part));
    for (std::size_t i = 0; i < states.size(); ++i) row.push_back(aggregation_value(resolved[i].function, states[i]));
    table.rows.push_back(std::move(row));
  }
  return table;
}

AnalysisOutcome run_aggregate(Dataset& dataset, const ScanContext& context, const Args& args) {
  auto table = group_aggregate(dataset, context, args.group_by, args.aggregations);
  if (!table) return std::unexpected(std::move(table.error()));
  auto keys = resolve_sort_keys(args.sort, table->header);
  if (!keys) return std::unexpected(std::move(keys.error()));
  sort_rows(table->rows, *keys);
  const std::size_t groups = table->rows.size();
  const std::uint64_t limit = args.limit.value_or(kDefaultAggregateLimit);
  if (groups > limit) table->rows.resize(static_cast<std::size_t>(limit));
  codec::JsonDocument columns = codec::JsonDocument::array();
  for (const std::string& name : table->header) columns.push_back(codec::JsonDocument(name));
  codec::JsonDocument rows = codec::JsonDocument::array();
  for (const Row& row : table->rows) rows.push_back(row_object(table->header, row));
  return AnalysisResult{std::nullopt, codec::JsonDocument::object({{"operation", "aggregate"},
                                                                   {"input_rows", table->counts.rows_after_filters},
                                                                   {"groups", static_cast<std::uint64_t>(groups)},
                                                                   {"columns", std::move(columns)},
                                                                   {"rows", std::move(rows)},
                                                                   {"result_truncated", table->rows.size() < groups}})};
}

}  // namespace vantro::data_analysis
