// A usage row held while the rest of the answer is at hand: the same events and the same stored rows as
// when it is stored at once, and a crash at any point leaves only what storing at once would have left.
// Whether held or not, a block's end is announced only once its entry is stored.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "loop_fixture.hpp"
#include "vantro/agent/round.hpp"
#include "vantro/llm/provider.hpp"
#include "vantro/testing/processes.hpp"

namespace vantro::agent {
namespace {
namespace usage_hold {

using testing::must;

// One scripted item: an event or (when empty) a network failure.
using Item = std::optional<llm::ProviderEvent>;

// Plays `script`; `at_hand` is what it says about every next item. With `kill_at` set, the process
// kills itself when asked for that item.
class ScriptProvider : public llm::ModelProvider {
 public:
  ScriptProvider(std::vector<Item> script, bool at_hand, std::optional<std::size_t> kill_at)
      : script_(std::move(script)), at_hand_(at_hand), kill_at_(kill_at) {}

  std::expected<llm::ProviderStreamPtr, llm::LlmError> stream(llm::ChatRequest, std::stop_token) override {
    struct Stream : llm::ProviderStream {
      const ScriptProvider& owner;
      std::size_t at = 0;
      explicit Stream(const ScriptProvider& o) : owner(o) {}
      std::optional<std::expected<llm::ProviderEvent, llm::LlmError>> next() override {
        if (owner.kill_at_ == at) ::kill(::getpid(), SIGKILL);
        if (at >= owner.script_.size()) return std::nullopt;
        const Item& item = owner.script_[at++];
        if (!item) return std::unexpected(llm::LlmError::network("reset", false));
        return *item;
      }
      bool at_hand() override { return owner.at_hand_ && at < owner.script_.size(); }
    };
    return std::make_unique<Stream>(*this);
  }

 private:
  std::vector<Item> script_;
  bool at_hand_;
  std::optional<std::size_t> kill_at_;
};

Item text_end(std::uint32_t index, std::string text) {
  return llm::BlockEnd{index, llm::TextBlock{std::move(text), std::nullopt}};
}
Item usage(std::uint64_t input) { return llm::Usage{llm::UsageReport{input, 3, {}, {}, {}, {}, {}}}; }
Item start(std::uint32_t index) { return llm::BlockStart{index, llm::BlockKind::Text}; }
Item delta(std::uint32_t index) { return llm::Delta{index, "x"}; }
const Item kFinish = llm::Finish{llm::StopReason::Stop};

struct Script {
  std::string_view name;
  std::vector<Item> items;
};

const std::vector<Script>& scripts() {
  static const std::vector<Script> all{
      {"usage before the last block closes", {start(0), delta(0), usage(90), text_end(0, "x"), kFinish}},
      {"usage between blocks",
       {start(0), delta(0), text_end(0, "x"), usage(90), start(1), delta(1), text_end(1, "x"), kFinish}},
      {"two usages", {start(0), delta(0), usage(90), text_end(0, "x"), usage(95), kFinish}},
      {"usage, then a notice", {start(0), usage(90), text_end(0, ""), llm::Notice{"n", "m"}, kFinish}},
      {"usage, then the connection fails", {start(0), delta(0), usage(90), text_end(0, "x"), std::nullopt}},
      {"usage after the finish", {start(0), delta(0), text_end(0, "x"), kFinish, usage(90)}},
  };
  return all;
}

// What a run left: its events, its entries and its usage rows.
struct Outcome {
  bool ok = false;
  std::vector<std::string> events;
  std::vector<std::string> stored;
  bool operator==(const Outcome&) const = default;
};

class RoundUsageHoldTest : public testing::LoopTest {
 protected:
  // Each run gets a session, a turn and a sink of its own.
  void fresh_run() {
    auto ws = must(db.workspace_open_path(dir.path() / "ws", std::nullopt, std::nullopt));
    session =
        must(db.with([&](auto& conn, auto& clock) {
          return store::SessionStore(conn, clock).create(store::NewSession{.workspace_id = ws.workspace.workspace_id});
        })).session_id;
    turn = common::TurnId::generate();
    sink = std::make_shared<testing::RecordingSink>();
  }

  bool run(const Script& script, bool at_hand, std::optional<std::size_t> kill_at = std::nullopt) {
    RoundInput input = round_input(services(), {});
    auto options = std::make_shared<TurnOptions>(*input.options);
    options->provider = std::make_shared<ScriptProvider>(script.items, at_hand, kill_at);
    input.options = options;
    return run_round(input).has_value();
  }

  // The entry kinds, then the usage rows' input counts.
  std::vector<std::string> stored() {
    std::vector<std::string> out = entry_kinds();
    must(db.with([&](auto& conn, auto&) -> std::expected<void, store::StoreError> {
      auto stmt = must(conn.prepare("SELECT input_tokens FROM usage_event WHERE session_id = :s ORDER BY id"));
      must(stmt.bind(":s", session.to_string()));
      while (must(stmt.step())) out.push_back(fmt::format("usage {}", must(stmt.int64(0))));
      return {};
    }));
    return out;
  }

  Outcome outcome(const Script& script, bool at_hand) {
    fresh_run();
    Outcome o;
    o.ok = run(script, at_hand);
    o.events = sink->types();
    o.stored = stored();
    return o;
  }

  // What is stored after the process was killed when asking for item `kill_at`.
  std::vector<std::string> after_kill(const Script& script, bool at_hand, std::size_t kill_at) {
    fresh_run();
    const auto out = vantro::testing::run_in_processes(1, [&](int) {
      db = testing::open_db(dir.path());  // the child's own connection
      (void)run(script, at_hand, kill_at);
      return std::string("finished");
    });
    EXPECT_EQ(out.at(0), "");
    return stored();
  }
};

TEST_F(RoundUsageHoldTest, HeldUsageGivesTheEventsAndRowsOfAUsageStoredAtOnce) {
  for (const Script& script : scripts()) {
    SCOPED_TRACE(script.name);
    const Outcome at_once = outcome(script, false);
    const Outcome held = outcome(script, true);
    EXPECT_EQ(held, at_once);
    EXPECT_NE(std::find(held.events.begin(), held.events.end(), "usage"), held.events.end());
  }
}

// What the first items of a script store, for each count of items: each block's entry where it ends, and
// the round's usage row where a usage comes (a later one of the round takes the earlier one's place).
std::vector<std::vector<std::string>> stream_states(const Script& script) {
  std::vector<std::string> blocks;
  std::optional<std::string> row;
  std::vector<std::vector<std::string>> states{{}};
  for (const Item& item : script.items) {
    if (!item) break;
    if (std::holds_alternative<llm::BlockEnd>(*item)) blocks.emplace_back("assistant_text");
    if (const auto* u = std::get_if<llm::Usage>(&*item)) row = fmt::format("usage {}", u->report.input);
    states.push_back(blocks);
    if (row) states.back().push_back(*row);
  }
  return states;
}

// Storing at once passes through a series of states; a held usage may skip some of them, and whatever a
// crash leaves is the stream's first rows: never a block without the usage that came before it.
TEST_F(RoundUsageHoldTest, AKillAtAnyItemLeavesTheFirstRowsOfTheStream) {
  for (const Script& script : {scripts()[0], scripts()[1], scripts()[2]}) {
    const auto states = stream_states(script);
    for (std::size_t k = 0; k <= script.items.size(); ++k) {
      for (bool at_hand : {false, true}) {
        SCOPED_TRACE(fmt::format("{}, killed at item {}, at hand: {}", script.name, k, at_hand));
        const auto left = after_kill(script, at_hand, k);
        EXPECT_NE(std::find(states.begin(), states.end(), left), states.end())
            << fmt::format("{}", fmt::join(left, ", "));
      }
    }
  }
}

TEST_F(RoundUsageHoldTest, ABlockEndFollowsTheCommitOfItsEntry) {
  const Item call_start = llm::BlockStart{0, llm::BlockKind::ToolCall};
  const Item call_end = llm::BlockEnd{0, llm::ToolCallsBlock{{transcript::ToolCall{"c1", "read", "{}", {}}}}};
  const Item call_finish = llm::Finish{llm::StopReason::ToolCalls};
  std::vector<Script> all = scripts();
  all.push_back({"no usage", {start(0), delta(0), text_end(0, "x"), kFinish}});
  all.push_back({"two blocks, no usage", {start(0), text_end(0, "x"), start(1), delta(1), text_end(1, "y"), kFinish}});
  all.push_back({"a call, no usage", {call_start, call_end, call_finish}});
  all.push_back({"a call, then its usage", {call_start, call_end, usage(90), call_finish}});
  for (const Script& script : all) {
    for (bool at_hand : {false, true}) {
      SCOPED_TRACE(fmt::format("{}, at hand: {}", script.name, at_hand));
      fresh_run();
      auto reading = std::make_shared<testing::ReadingSink>([this] {
        std::size_t blocks = 0;
        for (const auto& e : entries())
          blocks += e.kind == transcript::EntryKind::AssistantText || e.kind == transcript::EntryKind::ToolCall;
        return blocks;
      });
      sink = reading;
      (void)run(script, at_hand);
      std::vector<std::size_t> expected;
      for (const Item& item : script.items) {
        if (!item) break;
        if (std::holds_alternative<llm::BlockEnd>(*item)) expected.push_back(expected.size() + 1);
      }
      ASSERT_EQ(reading->found_at_end.size(), expected.size());
      for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_GE(reading->found_at_end[i], expected[i]) << i;
    }
  }
}

}  // namespace usage_hold
}  // namespace
}  // namespace vantro::agent
