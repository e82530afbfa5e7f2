#include "vantro/store/usage.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "fixture.hpp"
#include "vantro/store/sqlite.hpp"
#include "vantro/testing/expected.hpp"

using namespace std::chrono;
using namespace vantro::store;
using vantro::common::CostSource;
using vantro::common::Purpose;
using vantro::common::RoundId;
using vantro::common::SessionId;
using vantro::common::Uuid;
using vantro::testing::must;

namespace {

class UsageTest : public test_support::StoreTest {
 protected:
  UsageStore usage{*conn, clock};

  UsageEvent event(const SessionRow& s, std::int64_t input, Purpose purpose = {},
                   std::optional<RoundId> round = std::nullopt) {
    return UsageEvent{.session_id = s.session_id,
                      .round_id = round,
                      .purpose = purpose,
                      .model_ref = "p:m",
                      .input = input,
                      .output = 1};
  }
  Uuid record(const UsageEvent& e) { return vantro::testing::must(usage.record(e)); }
  // (round, purpose, input) of every row, in insertion order.
  std::vector<std::tuple<std::string, std::string, std::int64_t>> rows() {
    auto q = must(conn->prepare("SELECT COALESCE(round_id, ''), purpose, input_tokens FROM usage_event ORDER BY id"));
    std::vector<std::tuple<std::string, std::string, std::int64_t>> out;
    while (must(q.step()))
      out.emplace_back(std::string(must(q.text(0))), std::string(must(q.text(1))), must(q.int64(2)));
    return out;
  }
  std::vector<std::pair<std::string, double>> costs(const CostSelection& sel) {
    auto pairs = must(usage.cost_by_currency(sel));
    std::sort(pairs.begin(), pairs.end());
    return pairs;
  }
};

const Purpose kCompaction{Purpose::Kind::Compaction, ""};

}  // namespace

TEST_F(UsageTest, RecordReplacesPerRoundAndPurpose) {
  auto a = new_session();
  auto b = new_session();
  auto round = RoundId::generate();
  auto first = record(event(a, 1, {}, round));
  record(event(a, 2, kCompaction, round));
  auto second = record(event(b, 3, {}, round));  // same round and purpose, other session: still replaced
  EXPECT_NE(first, second);
  record(event(a, 4));
  record(event(a, 4));
  const auto r = round.to_string();
  EXPECT_EQ(rows(), (decltype(rows()){{r, "compaction", 2}, {r, "main", 3}, {"", "main", 4}, {"", "main", 4}}));
}

TEST_F(UsageTest, FailedReplacementKeepsTheEarlierRow) {
  auto s = new_session();
  auto round = RoundId::generate();
  record(event(s, 1, {}, round));
  auto bad = event(s, 2, {}, round);
  bad.model_ref = "no-provider";
  EXPECT_FALSE(usage.record(bad));
  EXPECT_EQ(rows(), (decltype(rows()){{round.to_string(), "main", 1}}));
}

TEST_F(UsageTest, LatestInputTokens) {
  auto s = new_session();
  EXPECT_EQ(must(usage.latest_main_input_tokens(s.session_id)), std::nullopt);
  EXPECT_EQ(must(usage.latest_context_input_tokens(s.session_id)), std::nullopt);

  record(event(s, 10));
  record(event(s, 11));  // same created_at: the later row wins
  clock.advance(seconds(1));
  record(event(s, 20, kCompaction));
  EXPECT_EQ(must(usage.latest_main_input_tokens(s.session_id)), 11);
  EXPECT_EQ(must(usage.latest_context_input_tokens(s.session_id)), 11);
  record(event(s, 30, Purpose::agent_named("review")));
  EXPECT_EQ(must(usage.latest_main_input_tokens(s.session_id)), 11);
  EXPECT_EQ(must(usage.latest_context_input_tokens(s.session_id)), 30);

  sql("UPDATE usage_event SET input_tokens = 'many' WHERE input_tokens = 11");
  EXPECT_FALSE(usage.latest_main_input_tokens(s.session_id));
}

TEST_F(UsageTest, TokenTotalsKeepAbsentSumsAbsent) {
  auto s = new_session();
  EXPECT_EQ(must(usage.session_token_totals(s.session_id)), TokenTotals{});
  auto e = event(s, 5);
  e.cache_write = 7;
  record(e);
  e.cache_write = std::nullopt;
  e.reasoning = 2;
  record(e);
  EXPECT_EQ(must(usage.session_token_totals(s.session_id)),
            (TokenTotals{.input = 10, .output = 2, .cache_read = std::nullopt, .cache_write = 7, .reasoning = 2}));

  // A round's row replaced, rows of another session, a row changed and one removed: the totals follow.
  const RoundId round = RoundId::generate();
  auto first = event(s, 100, {}, round);
  first.cache_read = 50;
  record(first);
  record(event(s, 40, {}, round));
  record(event(new_session(), 1000));
  EXPECT_EQ(must(usage.session_token_totals(s.session_id)),
            (TokenTotals{.input = 50, .output = 3, .cache_read = std::nullopt, .cache_write = 7, .reasoning = 2}));
  sql("UPDATE usage_event SET input_tokens = 45 WHERE input_tokens = 40");
  sql("DELETE FROM usage_event WHERE cache_write = 7");
  EXPECT_EQ(
      must(usage.session_token_totals(s.session_id)),
      (TokenTotals{.input = 50, .output = 2, .cache_read = std::nullopt, .cache_write = std::nullopt, .reasoning = 2}));
}

// A database written before the totals were kept gets them from its rows when it is opened.
TEST_F(UsageTest, TotalsOfRowsWrittenBeforeTheyWereKeptAreCounted) {
  auto s = new_session();
  auto e = event(s, 5);
  e.reasoning = 3;
  record(e);
  record(event(s, 7));
  sql("DROP TRIGGER usage_total_insert; DROP TRIGGER usage_total_delete; DROP TRIGGER usage_total_update;"
      " DROP TABLE usage_session_total; PRAGMA user_version = 16;");
  auto reopened = must(open_state_db(dir / "state.db"));
  EXPECT_EQ(
      must(UsageStore(reopened, clock).session_token_totals(s.session_id)),
      (TokenTotals{.input = 12, .output = 2, .cache_read = std::nullopt, .cache_write = std::nullopt, .reasoning = 3}));
}

TEST_F(UsageTest, CostByCurrencyTrimsButKeepsCase) {
  auto root = new_session();
  auto child = SessionStore(*conn, clock).create(NewSession{.parent_session_id = root.session_id});
  ASSERT_TRUE(child);
  auto other = new_session();
  const std::vector<std::optional<std::string>> currencies = {std::nullopt, "", "  ", "USD", "usd"};
  double amount = 1;
  for (const auto& c : currencies) {
    auto e = UsageEvent::with_cost(event(*child, 1), amount, c.value_or("x"), CostSource::Estimated);
    e.currency = c;
    record(e);
    amount *= 2;
  }
  record(event(root, 1));  // no cost: left out
  record(UsageEvent::with_cost(event(other, 1), 100, "EUR", CostSource::ProviderReported));

  using Pairs = std::vector<std::pair<std::string, double>>;
  EXPECT_EQ(costs(SessionTree{root.session_id}), (Pairs{{"USD", 15}, {"usd", 16}}));
  EXPECT_TRUE(costs(SessionTree{child->session_id}).empty());
}

TEST_F(UsageTest, SinceComparesInstants) {
  auto s = new_session();
  const auto t = test_support::test_epoch() + hours(1);
  clock.advance(hours(1) - microseconds(1));
  record(UsageEvent::with_cost(event(s, 1), 1, "USD", CostSource::Estimated));
  clock.advance(microseconds(1));
  record(UsageEvent::with_cost(event(s, 1), 2, "USD", CostSource::Estimated));
  clock.advance(hours(3) + milliseconds(250));
  record(UsageEvent::with_cost(event(s, 1), 4, "USD", CostSource::Estimated));
  EXPECT_EQ(costs(Since{t}), (std::vector<std::pair<std::string, double>>{{"USD", 6}}));
}
