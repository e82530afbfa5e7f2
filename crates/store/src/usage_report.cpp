#include <unordered_map>

#include "detail.hpp"
#include "local_day.hpp"
#include "vantro/telemetry/logging.hpp"
#include "vantro/common/id_parse_error.hpp"
#include "vantro/store/usage.hpp"

namespace vantro::store {

using namespace detail;

namespace {

// Every test is "parameter absent OR column test", so one text serves every filter.
constexpr const char* kFilter =
    "(:since IS NULL OR u.created_at >= :since) AND (:until IS NULL OR u.created_at <= :until)"
    " AND (:workspace IS NULL OR s.workspace_id = :workspace) AND (:session IS NULL OR s.root_session_id = :session)"
    " AND (:turn IS NULL OR u.turn_id = :turn) AND (:session_kind IS NULL OR s.kind = :session_kind)";
constexpr const char* kJoins =
    " FROM usage_event u LEFT JOIN session s ON s.session_id = u.session_id"
    " LEFT JOIN workspaces w ON w.workspace_id = s.workspace_id WHERE ";
constexpr const char* kAux = "u.purpose <> 'main' AND u.purpose NOT LIKE 'agent:%'";
constexpr const char* kNormalCurrency = "COALESCE(NULLIF(trim(u.currency), ''), 'USD')";

// Only these fixed texts are ever put into a grouping's statements.
struct Grouping {
  const char* key;
  const char* label;
  const char* extra;
};
constexpr Grouping kLatestTurn{"u.turn_id", "NULL", ""};
constexpr Grouping kTotals{"''", "NULL", ""};
constexpr Grouping kByModel{"u.model_ref", "NULL", " AND u.model_ref IS NOT NULL"};
constexpr Grouping kByProvider{
    "CASE WHEN instr(u.model_ref, ':') > 0 THEN substr(u.model_ref, 1, instr(u.model_ref, ':') - 1)"
    " ELSE u.model_ref END",
    "NULL", " AND u.model_ref IS NOT NULL"};
constexpr Grouping kByDay{
    "CASE WHEN :zone IS NULL THEN strftime('%Y-%m-%d', datetime(u.created_at, :timezone))"
    " ELSE vantro_local_day(u.created_at, :zone) END",
    "NULL", ""};
constexpr Grouping kBySession{"u.session_id", "NULLIF(TRIM(s.title), '')", ""};
constexpr Grouping kByWorkspace{"s.workspace_id", "COALESCE(w.name, s.workspace_id)",
                                " AND s.workspace_id IS NOT NULL"};
constexpr Grouping kByAuxPurpose{"u.purpose", "NULL", " AND u.purpose <> 'main' AND u.purpose NOT LIKE 'agent:%'"};
constexpr Grouping kByCostSource{"COALESCE(u.cost_source, 'unknown')", "NULL", ""};

// "+480 minutes", "-300 minutes", "+0 minutes": a modifier of SQLite's date functions.
std::string offset_modifier(std::int32_t minutes) {
  return std::string(minutes >= 0 ? "+" : "").append(std::to_string(minutes)).append(" minutes");
}

std::optional<std::string> time_text(const std::optional<Timestamp>& t) {
  if (!t) return std::nullopt;
  return format_timestamp(*t);
}

void bind_filter(Query& q, const UsageFilter& f, bool with_timezone) {
  std::optional<std::string> kind;
  if (f.session_kind) kind = std::string(kSessionKindTexts[static_cast<std::size_t>(*f.session_kind)]);
  q.bind(":since", time_text(f.since))
      .bind(":until", time_text(f.until))
      .bind(":workspace", id_text(f.workspace))
      .bind(":session", id_text(f.session))
      .bind(":turn", id_text(f.turn))
      .bind(":session_kind", kind);
  if (with_timezone) q.bind(":timezone", offset_modifier(f.utc_offset_minutes)).bind(":zone", f.time_zone);
}

std::uint32_t count_at(const Row& r, std::string_view name) { return static_cast<std::uint32_t>(r.i64(name)); }

UsageGroupRow read_group_row(const Row& r) {
  UsageGroupRow row{
      .group_key = r.text("group_key"),
      .group_label = r.opt_text("group_label"),
      .calls = count_at(r, "calls"),
      .aux_calls = count_at(r, "aux_calls"),
      .estimated_calls = count_at(r, "estimated_calls"),
      .sessions = count_at(r, "sessions"),
      .turns = count_at(r, "turns"),
      .input_tokens = r.i64("input_tokens"),
      .max_input_tokens = r.i64("max_input_tokens"),
      .output_tokens = r.i64("output_tokens"),
      .cache_read = r.opt_i64("cache_read"),
      .cache_write = r.opt_i64("cache_write"),
      .reasoning = r.opt_i64("reasoning"),
      .currency = r.text("currency"),
  };
  if (int i = r.index("cost"); !r.stmt().is_null(i)) row.cost = must(r.stmt().real(i));
  if (auto source = r.opt_text("cost_source")) {
    row.cost_source = common::cost_source_from_text(*source);
    if (!row.cost_source) r.conversion(r.index("cost_source"), common::IdParseError{"CostSource", *source}.message());
  }
  return row;
}

std::vector<UsageGroupRow> grouped(sqlite::Connection& conn, const UsageFilter& filter, const Grouping& g) {
  const std::string where =
      std::string(kFilter) + " AND :timezone IS NOT NULL AND (:zone IS NULL OR :zone IS NOT NULL)" + g.extra;
  std::vector<UsageGroupRow> rows;
  {
    Query q(conn, std::string("SELECT ") + g.key + " AS group_key, " + g.label +
                      " AS group_label, COUNT(*) AS calls, SUM(CASE WHEN " + kAux +
                      " THEN 1 ELSE 0 END) AS aux_calls,"
                      " SUM(CASE WHEN u.cost_source = 'estimated' THEN 1 ELSE 0 END) AS estimated_calls,"
                      " COUNT(DISTINCT u.session_id) AS sessions, COUNT(DISTINCT u.turn_id) AS turns,"
                      " COALESCE(SUM(u.input_tokens), 0) AS input_tokens,"
                      " COALESCE(MAX(u.input_tokens), 0) AS max_input_tokens,"
                      " COALESCE(SUM(u.output_tokens), 0) AS output_tokens, SUM(u.cache_read) AS cache_read,"
                      " SUM(u.cache_write) AS cache_write, SUM(u.reasoning) AS reasoning, SUM(u.cost) AS cost,"
                      " UPPER(" +
                      kNormalCurrency + ") AS currency, u.cost_source AS cost_source" + kJoins + where +
                      " GROUP BY group_key, group_label, " + kNormalCurrency + ", u.cost_source ORDER BY group_key");
    bind_filter(q, filter, true);
    while (q.step()) rows.push_back(read_group_row(Row(q.stmt())));
  }
  // A key's distinct sessions and turns, counted once over all its currency and source rows.
  Query q(conn, std::string("SELECT ") + g.key +
                    " AS group_key, COUNT(DISTINCT u.session_id) AS sessions, COUNT(DISTINCT u.turn_id) AS turns" +
                    kJoins + where + " GROUP BY group_key");
  bind_filter(q, filter, true);
  while (q.step()) {
    Row r(q.stmt());
    const auto key = r.text("group_key");
    bool first = true;
    for (auto& row : rows) {
      if (row.group_key != key) continue;
      row.sessions = first ? count_at(r, "sessions") : 0;
      row.turns = first ? count_at(r, "turns") : 0;
      first = false;
    }
  }
  return rows;
}

}  // namespace

std::expected<UsageReport, StoreError> UsageStore::summary(const UsageFilter& filter) {
  return guard([&] {
    register_local_day(conn_.handle());
    UsageReport report;
    if (filter.session) report.current_context_tokens = must(latest_main_input_tokens(*filter.session));

    std::optional<common::TurnId> latest;
    {
      // Only the named session's own calls: a sub-agent's later call is not the latest turn.
      Query q(conn_, std::string("SELECT u.turn_id FROM usage_event u LEFT JOIN session s ON s.session_id ="
                                 " u.session_id WHERE ") +
                         kFilter +
                         " AND (:session IS NULL OR u.session_id = :session) AND u.turn_id IS NOT NULL"
                         " ORDER BY u.created_at DESC, u.id DESC LIMIT 1");
      bind_filter(q, filter, false);
      if (q.step()) latest = Row(q.stmt()).id_at<common::TurnId>(0);
    }
    if (latest) {
      auto turn_filter = filter;
      turn_filter.turn = latest;
      report.latest_turn = grouped(conn_, turn_filter, kLatestTurn);
    }
    report.totals = grouped(conn_, filter, kTotals);
    report.by_model = grouped(conn_, filter, kByModel);
    report.by_provider = grouped(conn_, filter, kByProvider);
    report.by_day = grouped(conn_, filter, kByDay);
    report.by_session = grouped(conn_, filter, kBySession);
    report.by_workspace = grouped(conn_, filter, kByWorkspace);
    report.by_aux_purpose = grouped(conn_, filter, kByAuxPurpose);
    report.by_cost_source = grouped(conn_, filter, kByCostSource);
    return report;
  });
}

std::expected<std::vector<ToolUsageRow>, StoreError> UsageStore::tool_stats(const UsageFilter& filter) {
  return guard([&] {
    // Rows whose JSON does not parse, or whose name is not text, are left out rather than failing
    // the whole report (json_extract would raise on them); they are counted and logged.
    constexpr const char* kStatus = "(CASE WHEN json_valid(e.display) THEN json_extract(e.display, '$.status') END)";
    constexpr const char* kName =
        "(CASE WHEN json_valid(e.data) THEN CASE WHEN json_type(e.data, '$.name') = 'text'"
        " THEN json_extract(e.data, '$.name') END END)";
    auto count_of = [&](const char* test, const char* name) {
      return std::string(" SUM(CASE WHEN ") + kStatus + test + " THEN 1 ELSE 0 END) AS " + name + ",";
    };
    const std::string from =
        " FROM session_entry e JOIN session s ON s.session_id = e.session_id"
        " WHERE e.kind = 'tool_result' AND e.display IS NOT NULL"
        " AND (:since IS NULL OR e.created_at >= :since) AND (:until IS NULL OR e.created_at <= :until)"
        " AND (:workspace IS NULL OR s.workspace_id = :workspace)"
        " AND (:session IS NULL OR s.root_session_id = :session) AND (:turn IS NULL OR e.turn_id = :turn)"
        " AND (:session_kind IS NULL OR s.kind = :session_kind)";
    Query q(conn_, std::string("SELECT ") + kName + " AS name, COUNT(*) AS total," +
                       count_of(" = 'completed'", "succeeded") +
                       count_of(" IN ('error', 'precheck_failed')", "failed") + count_of(" = 'denied'", "denied") +
                       count_of(" = 'timeout'", "timed_out") + count_of(" = 'cancelled'", "cancelled") +
                       " COALESCE(SUM(CASE WHEN json_valid(e.display)"
                       " THEN CAST(json_extract(e.display, '$.duration_ms') AS INTEGER) END), 0) AS duration_ms" +
                       from + " AND json_valid(e.display) AND " + kName +
                       " IS NOT NULL GROUP BY name ORDER BY duration_ms DESC, name");
    bind_filter(q, filter, false);
    std::vector<ToolUsageRow> rows;
    while (q.step()) {
      Row r(q.stmt());
      rows.push_back(ToolUsageRow{.name = r.text("name"),
                                  .total = count_at(r, "total"),
                                  .succeeded = count_at(r, "succeeded"),
                                  .failed = count_at(r, "failed"),
                                  .denied = count_at(r, "denied"),
                                  .timed_out = count_at(r, "timed_out"),
                                  .cancelled = count_at(r, "cancelled"),
                                  .duration_ms = r.i64("duration_ms")});
    }
    Query bad(conn_, "SELECT COUNT(*)" + from +
                         " AND (CASE WHEN NOT json_valid(e.data) OR NOT json_valid(e.display) THEN 1"
                         " WHEN json_type(e.data, '$.name') NOT IN ('text', 'null') THEN 1 ELSE 0 END) = 1");
    bind_filter(bad, filter, false);
    bad.step();
    if (const auto skipped = Row(bad.stmt()).i64(0); skipped > 0) {
      telemetry::log(telemetry::Level::warn, "vantro::store", "tool statistics skipped malformed entry rows",
                     {{"rows", std::to_string(skipped)}});
    }
    return rows;
  });
}

}  // namespace vantro::store
