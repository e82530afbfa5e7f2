#include "vantro/store/usage.hpp"

#include "detail.hpp"
#include "vantro/common/clock.hpp"
#include "vantro/common/uuid_v7.hpp"
#include "vantro/store/write_fence.hpp"

namespace vantro::store {

using namespace detail;
using common::SessionId;

std::expected<common::Uuid, StoreError> UsageStore::record(UsageEvent event, EarlierRow earlier) {
  return guard([&] {
    const auto purpose = event.purpose.as_str();
    // The replacement and the new row commit together, so a failure never leaves the round without usage.
    auto tx = must(sqlite::Transaction::begin_unless_open(conn_));
    must(check_write_fence(conn_));
    if (event.round_id && earlier == EarlierRow::maybe) {
      Query q(conn_, "DELETE FROM usage_event WHERE round_id = :round AND purpose = :purpose");
      q.bind(":round", event.round_id->to_string()).bind(":purpose", purpose);
      q.execute();
    }
    const auto usage_id = common::process_uuid_generator().next();
    std::optional<std::string> turn, round, source;
    if (event.turn_id) turn = event.turn_id->to_string();
    if (event.round_id) round = event.round_id->to_string();
    if (event.cost_source) source = std::string(common::cost_source_text(*event.cost_source));
    {
      Query q(conn_,
              "INSERT INTO usage_event (usage_id, session_id, turn_id, round_id, purpose, model_ref, input_tokens,"
              " output_tokens, cache_read, cache_write, reasoning, cost, currency, cost_source, metadata, created_at)"
              " VALUES (:usage_id, :session_id, :turn_id, :round_id, :purpose, :model_ref, :input, :output,"
              " :cache_read, :cache_write, :reasoning, :cost, :currency, :cost_source, :metadata, :created_at)");
      q.bind(":usage_id", usage_id.to_string())
          .bind(":session_id", event.session_id.to_string())
          .bind(":turn_id", turn)
          .bind(":round_id", round)
          .bind(":purpose", purpose)
          .bind(":model_ref", event.model_ref)
          .bind(":input", event.input)
          .bind(":output", event.output)
          .bind(":cache_read", event.cache_read)
          .bind(":cache_write", event.cache_write)
          .bind(":reasoning", event.reasoning)
          .bind(":cost", event.cost)
          .bind(":currency", event.currency)
          .bind(":cost_source", source)
          .bind(":metadata", event.metadata)
          .bind_time(":created_at", clock_.now());
      q.execute();
    }
    must(tx.commit());
    return usage_id;
  });
}

namespace {

std::optional<std::int64_t> latest_input(sqlite::Connection& conn, const SessionId& session, const char* sql) {
  Query q(conn, sql);
  q.bind(":session_id", session.to_string());
  if (!q.step()) return std::nullopt;
  return Row(q.stmt()).i64(0);
}

}  // namespace

std::expected<std::optional<std::int64_t>, StoreError> UsageStore::latest_main_input_tokens(const SessionId& session) {
  return guard([&] {
    return latest_input(conn_, session,
                        "SELECT input_tokens FROM usage_event WHERE session_id = :session_id AND purpose = 'main'"
                        " ORDER BY created_at DESC, id DESC LIMIT 1");
  });
}

std::expected<std::optional<std::int64_t>, StoreError> UsageStore::latest_context_input_tokens(
    const SessionId& session) {
  return guard([&] {
    return latest_input(conn_, session,
                        "SELECT input_tokens FROM usage_event WHERE session_id = :session_id"
                        " AND (purpose = 'main' OR purpose LIKE 'agent:%') ORDER BY created_at DESC, id DESC LIMIT 1");
  });
}

std::expected<TokenTotals, StoreError> UsageStore::session_token_totals(const SessionId& session) {
  return guard([&] {
    // The totals the table's triggers keep (see the migrations); a session without usage has no row.
    Query q(conn_,
            "SELECT input, output, CASE WHEN cache_read_rows > 0 THEN cache_read END,"
            " CASE WHEN cache_write_rows > 0 THEN cache_write END, CASE WHEN reasoning_rows > 0 THEN reasoning END"
            " FROM usage_session_total WHERE session_id = :session_id");
    q.bind(":session_id", session.to_string());
    if (!q.step()) return TokenTotals{};
    const auto& s = q.stmt();
    return TokenTotals{.input = must(s.int64(0)),
                       .output = must(s.int64(1)),
                       .cache_read = must(s.optional_int64(2)),
                       .cache_write = must(s.optional_int64(3)),
                       .reasoning = must(s.optional_int64(4))};
  });
}

std::expected<std::vector<TurnTokens>, StoreError> UsageStore::turn_tokens(const SessionId& session) {
  return guard([&] {
    Query q(conn_,
            "SELECT turn_id, SUM(input_tokens), SUM(output_tokens), MAX(created_at) FROM usage_event"
            " WHERE session_id = :session_id AND turn_id IS NOT NULL GROUP BY turn_id");
    q.bind(":session_id", session.to_string());
    std::vector<TurnTokens> out;
    while (q.step()) {
      Row r(q.stmt());
      out.push_back(TurnTokens{
          .turn_id = r.id_at<common::TurnId>(0), .input = r.i64(1), .output = r.i64(2), .last_at = r.time_at(3)});
    }
    return out;
  });
}

std::expected<std::vector<std::pair<std::string, double>>, StoreError> UsageStore::cost_by_currency(
    const CostSelection& selection) {
  return guard([&] {
    constexpr const char* kHead =
        "SELECT COALESCE(NULLIF(TRIM(currency), ''), 'USD') AS c, SUM(cost) FROM usage_event WHERE cost IS NOT NULL"
        " AND ";
    const bool tree = std::holds_alternative<SessionTree>(selection);
    Query q(conn_, std::string(kHead) +
                       (tree ? "session_id IN (SELECT session_id FROM session WHERE root_session_id = :a)"
                             : "created_at >= :a") +
                       " GROUP BY c");
    if (tree) q.bind(":a", std::get<SessionTree>(selection).root.to_string());
    else q.bind_time(":a", std::get<Since>(selection).time);
    std::vector<std::pair<std::string, double>> out;
    while (q.step()) out.emplace_back(Row(q.stmt()).text(0), must(q.stmt().real(1)));
    return out;
  });
}

}  // namespace vantro::store
