#include <gtest/gtest.h>

#include <map>
#include <set>

#include "fixture.hpp"
#include "vantro/store/sqlite.hpp"
#include "vantro/store/usage.hpp"
#include "vantro/testing/expected.hpp"

using namespace std::chrono;
using namespace vantro::store;
using vantro::common::CostSource;
using vantro::common::SessionId;
using vantro::common::TurnId;
using vantro::common::WorkspaceId;
using vantro::testing::must;

namespace {

Timestamp at(int day, int hour) { return sys_days{year{2025} / 3 / day} + hours{hour}; }

struct Call {
  SessionId session{};
  std::optional<TurnId> turn{};
  std::string purpose = "main";
  std::optional<std::string> model_ref = "openai:gpt";
  std::int64_t input = 10;
  std::optional<std::string> currency{};
  std::optional<double> cost{};
  std::optional<std::string> cost_source{};
  Timestamp created_at = at(4, 5);
};

class UsageReportTest : public test_support::StoreTest {
 protected:
  UsageStore usage{*conn, clock};

  void call(const Call& c) {
    auto q = conn->prepare(
        "INSERT INTO usage_event (usage_id, session_id, turn_id, purpose, model_ref, input_tokens, output_tokens,"
        " currency, cost, cost_source, created_at) VALUES (:id, :s, :t, :p, :m, :i, 1, :c, :cost, :src, :at)");
    ASSERT_TRUE(q);
    std::optional<std::string> turn;
    if (c.turn) turn = c.turn->to_string();
    ASSERT_TRUE(q->bind(":id", vantro::common::EntryId::generate().to_string()));
    ASSERT_TRUE(q->bind(":s", c.session.to_string()));
    ASSERT_TRUE(q->bind(":t", turn));
    ASSERT_TRUE(q->bind(":p", c.purpose));
    ASSERT_TRUE(q->bind(":m", c.model_ref));
    ASSERT_TRUE(q->bind(":i", c.input));
    ASSERT_TRUE(q->bind(":c", c.currency));
    ASSERT_TRUE(q->bind(":cost", c.cost));
    ASSERT_TRUE(q->bind(":src", c.cost_source));
    ASSERT_TRUE(q->bind(":at", format_timestamp(c.created_at)));
    ASSERT_TRUE(q->execute());
  }
  UsageReport summary(const UsageFilter& f = {}) {
    auto r = usage.summary(f);
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : UsageReport{};
  }
  SessionRow child_of(const SessionRow& parent) {
    return vantro::testing::must(
        SessionStore(*conn, clock)
            .create({.workspace_id = parent.workspace_id, .parent_session_id = parent.session_id}));
  }
};

// Calls per key, and the sessions and turns summed over the key's rows.
struct KeyFigures {
  std::uint32_t calls = 0, sessions = 0, turns = 0;
  std::optional<std::string> label{};
  friend bool operator==(const KeyFigures&, const KeyFigures&) = default;
};
std::map<std::string, KeyFigures> by_key(const std::vector<UsageGroupRow>& rows) {
  std::map<std::string, KeyFigures> out;
  for (const auto& r : rows) {
    auto& k = out[r.group_key];
    k.calls += r.calls;
    k.sessions += r.sessions;
    k.turns += r.turns;
    k.label = r.group_label;
  }
  return out;
}

}  // namespace

TEST_F(UsageReportTest, NoCallsGiveAnEmptyReport) {
  auto s = new_session();
  auto empty = summary({.session = s.session_id});
  EXPECT_EQ(empty.current_context_tokens, std::nullopt);
  EXPECT_TRUE(empty.latest_turn.empty());
  EXPECT_TRUE(empty.totals.empty());
  EXPECT_TRUE(empty.by_day.empty());

  call({.session = s.session_id, .purpose = "title"});
  auto aux_only = summary({.session = s.session_id});
  EXPECT_EQ(aux_only.current_context_tokens, std::nullopt);
  EXPECT_EQ(aux_only.totals.size(), 1u);
}

TEST_F(UsageReportTest, GroupingsOverOneFixture) {
  const auto ws = WorkspaceId::generate();
  sql("INSERT INTO workspaces (workspace_id, name, path, created_at) VALUES ('" + ws.to_string() +
      "', 'Proj', '/proj', '2025-01-01 00:00:00+00:00')");
  auto root = new_session(ws);
  auto child = child_of(root);
  auto other = new_session();  // its workspace has no row
  sql("UPDATE session SET title = '   ' WHERE session_id = '" + root.session_id.to_string() +
      "';"
      "UPDATE session SET title = ' Other ' WHERE session_id = '" +
      other.session_id.to_string() + "'");
  const auto t1 = TurnId::generate(), t2 = TurnId::generate(), t3 = TurnId::generate(), t4 = TurnId::generate();
  const auto gone = SessionId::generate();

  call({.session = root.session_id,
        .turn = t1,
        .input = 100,
        .cost = 1.0,
        .cost_source = "provider_reported",
        .created_at = at(4, 20)});
  call({.session = root.session_id,
        .turn = t1,
        .purpose = "title",
        .model_ref = "openai:mini",
        .currency = "usd",
        .cost = 0.5,
        .cost_source = "estimated",
        .created_at = at(4, 21)});
  call({.session = root.session_id,
        .turn = t4,
        .purpose = "compaction",
        .input = 70,
        .currency = "USD",
        .cost = 1.0,
        .cost_source = "provider_reported",
        .created_at = at(5, 1)});
  call({.session = child.session_id,
        .turn = t2,
        .purpose = "agent:explore",
        .model_ref = "anthropic:claude",
        .input = 50,
        .currency = "CNY",
        .cost = 2.0,
        .cost_source = "local_pricing",
        .created_at = at(5, 2)});
  call({.session = other.session_id,
        .turn = t3,
        .model_ref = std::nullopt,
        .input = 5,
        .currency = "  ",
        .created_at = at(5, 3)});
  call({.session = gone, .purpose = "approval", .created_at = at(5, 4)});

  auto all = summary({.utc_offset_minutes = 480});
  EXPECT_EQ(all.current_context_tokens, std::nullopt);
  EXPECT_EQ(by_key(all.totals), (std::map<std::string, KeyFigures>{{"", {6, 4, 4, std::nullopt}}}));
  std::uint32_t aux = 0;
  for (const auto& r : all.totals) aux += r.aux_calls;
  EXPECT_EQ(aux, 3u);  // title, compaction, approval
  EXPECT_EQ(by_key(all.latest_turn), (std::map<std::string, KeyFigures>{{t3.to_string(), {1, 1, 1, std::nullopt}}}));
  EXPECT_EQ(by_key(all.by_provider), (std::map<std::string, KeyFigures>{{"anthropic", {1, 1, 1, std::nullopt}},
                                                                        {"openai", {4, 2, 2, std::nullopt}}}));
  EXPECT_EQ(by_key(all.by_model).size(), 3u);
  // +8 hours: 20:00 and 21:00 on the 4th fall on the 5th.
  EXPECT_EQ(by_key(all.by_day), (std::map<std::string, KeyFigures>{{"2025-03-05", {6, 4, 4, std::nullopt}}}));
  EXPECT_EQ(by_key(all.by_session)[root.session_id.to_string()], (KeyFigures{3, 1, 2, std::nullopt}));
  EXPECT_EQ(by_key(all.by_session)[other.session_id.to_string()].label, "Other");
  EXPECT_EQ(by_key(all.by_workspace)[ws.to_string()], (KeyFigures{4, 2, 3, "Proj"}));
  EXPECT_EQ(by_key(all.by_workspace)[other.workspace_id.to_string()].label, other.workspace_id.to_string());
  EXPECT_EQ(by_key(all.by_aux_purpose), (std::map<std::string, KeyFigures>{{"approval", {1, 1, 0, std::nullopt}},
                                                                           {"compaction", {1, 1, 1, std::nullopt}},
                                                                           {"title", {1, 1, 1, std::nullopt}}}));
  auto sources = by_key(all.by_cost_source);
  EXPECT_EQ(sources["unknown"].calls, 2u);
  for (const auto& r : all.by_cost_source) {
    if (r.group_key == "unknown") {
      EXPECT_EQ(r.cost_source, std::nullopt);
    }
  }

  // -5 hours: 03:00 and 04:00 on the 5th fall on the 4th.
  auto west = summary({.utc_offset_minutes = -300});
  EXPECT_EQ(by_key(west.by_day), (std::map<std::string, KeyFigures>{{"2025-03-04", {6, 4, 4, std::nullopt}}}));

  // A root session selects its tree; the latest turn comes from its own calls only.
  auto tree = summary({.session = root.session_id});
  EXPECT_EQ(tree.current_context_tokens, 100);
  EXPECT_EQ(by_key(tree.totals)[""].calls, 4u);
  EXPECT_EQ(by_key(tree.latest_turn), (std::map<std::string, KeyFigures>{{t4.to_string(), {1, 1, 1, std::nullopt}}}));

  // Workspace, session and kind filters need the session row; time bounds are inclusive.
  EXPECT_EQ(by_key(summary({.workspace = ws}).totals)[""].calls, 4u);
  EXPECT_EQ(by_key(summary({.session_kind = SessionKind::chat}).totals)[""].calls, 5u);
  EXPECT_EQ(by_key(summary({.since = at(5, 2), .until = at(5, 3)}).totals)[""].calls, 2u);
  EXPECT_EQ(by_key(summary({.turn = t1}).totals)[""].calls, 2u);
}

TEST_F(UsageReportTest, CurrenciesAndSourcesSplitAKeyButNotItsCounts) {
  auto s = new_session();
  const auto turn = TurnId::generate();
  for (const char* currency : {"USD", "usd", "CNY"})
    call({.session = s.session_id, .turn = turn, .currency = currency, .cost = 1.5, .cost_source = "estimated"});
  call({.session = s.session_id, .turn = turn, .currency = "USD", .cost_source = "local_pricing"});

  auto rows = summary().totals;
  ASSERT_EQ(rows.size(), 4u);
  std::multiset<std::string> currencies;
  std::uint32_t sessions = 0, turns = 0, carrying = 0, estimated = 0;
  for (const auto& r : rows) {
    currencies.insert(r.currency);
    sessions += r.sessions;
    turns += r.turns;
    carrying += r.sessions != 0;
    estimated += r.estimated_calls;
  }
  EXPECT_EQ(currencies, (std::multiset<std::string>{"CNY", "USD", "USD", "USD"}));
  EXPECT_EQ(sessions, 1u);
  EXPECT_EQ(turns, 1u);
  EXPECT_EQ(carrying, 1u);
  EXPECT_EQ(estimated, 3u);
  EXPECT_EQ(rows[0].sessions, 1u);  // the first row of the key carries them

  sql("UPDATE usage_event SET cost_source = 'guess' WHERE currency = 'CNY'");
  auto bad = usage.summary({});
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message().find("malformed CostSource: \"guess\""), std::string::npos) << bad.error().message();
}

TEST_F(UsageReportTest, ToolStatsCountStatusesAndDurations) {
  auto s = new_session();
  auto other = new_session();
  int seq = 0;
  auto result = [&](const SessionRow& in, const std::string& data, const std::optional<std::string>& display) {
    auto q = conn->prepare(
        "INSERT INTO session_entry (entry_id, session_id, seq, turn_seq, turn_id, kind, data, display, created_at)"
        " VALUES (:id, :s, :seq, 1, :t, 'tool_result', :data, :display, '2025-03-04 05:00:00+00:00')");
    ASSERT_TRUE(q);
    ASSERT_TRUE(q->bind(":id", vantro::common::EntryId::generate().to_string()));
    ASSERT_TRUE(q->bind(":s", in.session_id.to_string()));
    ASSERT_TRUE(q->bind(":seq", ++seq));
    ASSERT_TRUE(q->bind(":t", TurnId::generate().to_string()));
    ASSERT_TRUE(q->bind(":data", data));
    ASSERT_TRUE(q->bind(":display", display));
    ASSERT_TRUE(q->execute());
  };
  const std::string shell = R"({"name":"shell"})";
  result(s, shell, R"({"status":"completed","duration_ms":5})");
  result(s, shell, R"({"status":"error","duration_ms":7})");
  result(s, shell, R"({"status":"precheck_failed"})");
  result(s, shell, R"({"status":"timeout","duration_ms":3})");
  result(s, shell, std::nullopt);
  result(s, R"({"name":"read"})", R"({"status":"denied","duration_ms":4})");
  result(s, R"({"name":"grep"})", R"({"status":"cancelled","duration_ms":4})");
  result(s, R"({"other":1})", R"({"status":"completed"})");
  result(other, R"({"name":"web"})", R"({"status":"completed","duration_ms":1})");

  auto stats = usage.tool_stats({.session = s.session_id});
  ASSERT_TRUE(stats) << stats.error().message();
  EXPECT_EQ(*stats,
            (std::vector<ToolUsageRow>{
                {"shell", 4, 1, 2, 0, 1, 0, 15}, {"grep", 1, 0, 0, 0, 0, 1, 4}, {"read", 1, 0, 0, 1, 0, 0, 4}}));
  EXPECT_EQ(must(usage.tool_stats({})).size(), 4u);

  // Rows that are not JSON, or name no tool, are left out; the report still comes.
  result(s, R"({"name":42})", R"({"status":"completed"})");
  result(s, R"({"name":"shell")", R"({"status":"completed"})");
  result(s, R"({"name":"shell"})", "not json");
  auto still = usage.tool_stats({.session = s.session_id});
  ASSERT_TRUE(still) << still.error().message();
  EXPECT_EQ(*still, *stats);
}
