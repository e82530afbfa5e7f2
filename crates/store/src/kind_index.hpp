#pragma once
// The kinds the by-kind index holds: the few that are looked up by kind. Every other entry (most are tool
// calls, results and events) is kept out of it, so storing one writes a page less. A query that is to use the
// index names the same term, as SQLite takes a partial index only for a query whose terms include its own.
// Written as comparisons: a list of more than two after IN makes SQLite build a table of it for every insert.

#define VANTRO_KIND_INDEX_TERM \
  "(kind = 'compaction' OR kind = 'skill_load' OR kind = 'skill_unload' OR kind = 'tool_load')"

#include <string_view>

namespace vantro::store::detail {

inline constexpr std::string_view kKindIndexed = " AND " VANTRO_KIND_INDEX_TERM;

inline bool kind_indexed(std::string_view kind) {
  return kind == "compaction" || kind == "skill_load" || kind == "skill_unload" || kind == "tool_load";
}

}  // namespace vantro::store::detail
