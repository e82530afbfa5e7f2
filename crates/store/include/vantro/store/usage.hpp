#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "vantro/common/cost.hpp"
#include "vantro/common/ids.hpp"
#include "vantro/common/uuid.hpp"
#include "vantro/store/error.hpp"
#include "vantro/store/timestamp.hpp"
#include "vantro/store/usage_report.hpp"

namespace vantro::common {
class Clock;
}

namespace vantro::store {

namespace sqlite {
class Connection;
}

// One model call.
struct UsageEvent {
  common::SessionId session_id{};
  std::optional<common::TurnId> turn_id{};
  std::optional<common::RoundId> round_id{};
  common::Purpose purpose{};
  std::optional<std::string> model_ref{};
  std::int64_t input = 0;
  std::int64_t output = 0;
  std::optional<std::int64_t> cache_read{};
  std::optional<std::int64_t> cache_write{};
  std::optional<std::int64_t> reasoning{};
  std::optional<double> cost{};
  std::optional<std::string> currency{};  // stored exactly as given
  std::optional<common::CostSource> cost_source{};
  std::optional<std::string> metadata{};  // compact JSON text

  static UsageEvent with_cost(UsageEvent event, double amount, std::string currency, common::CostSource source) {
    event.cost = amount;
    event.currency = std::move(currency);
    event.cost_source = source;
    return event;
  }
};

struct TokenTotals {
  std::int64_t input = 0;
  std::int64_t output = 0;
  std::optional<std::int64_t> cache_read;  // absent when no row has one
  std::optional<std::int64_t> cache_write;
  std::optional<std::int64_t> reasoning;

  friend bool operator==(const TokenTotals&, const TokenTotals&) = default;
};

// The calls of one turn of a session, summed, and when the last of them was recorded.
struct TurnTokens {
  common::TurnId turn_id;
  std::int64_t input = 0;
  std::int64_t output = 0;
  Timestamp last_at;

  friend bool operator==(const TurnTokens&, const TurnTokens&) = default;
};

// A root session and all its sub-agent sessions.
struct SessionTree {
  common::SessionId root;
};
struct Since {
  Timestamp time;
};
using CostSelection = std::variant<SessionTree, Since>;

class UsageStore {
 public:
  UsageStore(sqlite::Connection& conn, const common::Clock& clock) : conn_(conn), clock_(clock) {}

  // Whether the round of a call may have a row already: a caller that knows it has none spares the lookup.
  enum class EarlierRow { maybe, none };
  // Appends the call; a call of a round replaces the earlier row of that round and purpose.
  [[nodiscard]] std::expected<common::Uuid, StoreError> record(UsageEvent event,
                                                               EarlierRow earlier = EarlierRow::maybe);
  // Input tokens of the session's most recent main call.
  [[nodiscard]] std::expected<std::optional<std::int64_t>, StoreError> latest_main_input_tokens(
      const common::SessionId& session);
  // The same over the session's own conversation, main or sub-agent.
  [[nodiscard]] std::expected<std::optional<std::int64_t>, StoreError> latest_context_input_tokens(
      const common::SessionId& session);
  [[nodiscard]] std::expected<TokenTotals, StoreError> session_token_totals(const common::SessionId& session);
  // One row per turn of the session that recorded a call, in no promised order.
  [[nodiscard]] std::expected<std::vector<TurnTokens>, StoreError> turn_tokens(const common::SessionId& session);
  // One pair per trimmed currency text (empty or missing counts as "USD"), in no promised order.
  [[nodiscard]] std::expected<std::vector<std::pair<std::string, double>>, StoreError> cost_by_currency(
      const CostSelection& selection);

  // Every figure of the usage view in one read; no partial report on failure.
  [[nodiscard]] std::expected<UsageReport, StoreError> summary(const UsageFilter& filter);
  // Tool results by tool name, longest total duration first, then by name. The offset is not used.
  [[nodiscard]] std::expected<std::vector<ToolUsageRow>, StoreError> tool_stats(const UsageFilter& filter);

 private:
  sqlite::Connection& conn_;
  const common::Clock& clock_;
};

}  // namespace vantro::store
