// Block events of every kind against the stored transcript: each block_end comes out in the provider's
// order and only once its entry can be read, whether the answer ends, fails or is cancelled mid-block.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "loop_fixture.hpp"
#include "vantro/agent/round.hpp"
#include "vantro/llm/provider.hpp"

namespace vantro::agent {
namespace {
namespace block_order {

using Item = llm::ProviderEvent;
using testing::must;

// Plays the items up to `cancel_at`, where it cancels the turn and ends as a cancelled stream does.
class CancellingProvider : public llm::ModelProvider {
 public:
  CancellingProvider(std::vector<Item> items, std::optional<std::size_t> cancel_at, std::stop_source& stop)
      : items_(std::move(items)), cancel_at_(cancel_at), stop_(stop) {}

  std::expected<llm::ProviderStreamPtr, llm::LlmError> stream(llm::ChatRequest, std::stop_token) override {
    struct Stream : llm::ProviderStream {
      CancellingProvider& owner;
      std::size_t at = 0;
      explicit Stream(CancellingProvider& o) : owner(o) {}
      std::optional<std::expected<llm::ProviderEvent, llm::LlmError>> next() override {
        if (owner.cancel_at_ == at) owner.stop_.request_stop();
        if (owner.stop_.stop_requested() || at >= owner.items_.size()) return std::nullopt;
        return owner.items_[at++];
      }
      bool at_hand() override { return at < owner.items_.size(); }
    };
    return std::make_unique<Stream>(*this);
  }

 private:
  std::vector<Item> items_;
  std::optional<std::size_t> cancel_at_;
  std::stop_source& stop_;
};

Item thinking_start(std::uint32_t i) { return llm::BlockStart{i, llm::BlockKind::Reasoning}; }
Item thinking_end(std::uint32_t i) { return llm::BlockEnd{i, llm::ReasoningBlock{"hmm", std::nullopt}}; }
Item text_start(std::uint32_t i) { return llm::BlockStart{i, llm::BlockKind::Text}; }
Item text_end(std::uint32_t i) { return llm::BlockEnd{i, llm::TextBlock{"x", std::nullopt}}; }
Item call_start(std::uint32_t i) { return llm::BlockStart{i, llm::BlockKind::ToolCall}; }
Item call_end(std::uint32_t i) {
  return llm::BlockEnd{i, llm::ToolCallsBlock{{transcript::ToolCall{"c1", "echo", "{}", {}}}}};
}
Item delta(std::uint32_t i) { return llm::Delta{i, "x"}; }
Item usage() { return llm::Usage{llm::UsageReport{90, 3, {}, {}, {}, {}, {}}}; }
const Item kStop = llm::Finish{llm::StopReason::Stop};
const Item kCalls = llm::Finish{llm::StopReason::ToolCalls};

std::string name_of(const Item& item) {
  if (std::holds_alternative<llm::BlockStart>(item)) return "block_start";
  if (std::holds_alternative<llm::BlockEnd>(item)) return "block_end";
  if (std::holds_alternative<llm::Usage>(item)) return "usage";
  return "";
}

class BlockEndOrderTest : public testing::LoopTest {};

TEST_F(BlockEndOrderTest, EveryBlockEndFollowsItsCommitInTheProvidersOrder) {
  struct Script {
    std::string name;
    std::vector<Item> items;
  };
  const std::vector<Script> scripts{
      {"thinking, then text", {thinking_start(0), delta(0), thinking_end(0), text_start(1), text_end(1), kStop}},
      {"thinking, usage, text",
       {thinking_start(0), thinking_end(0), usage(), text_start(1), delta(1), text_end(1), kStop}},
      {"text, then a call", {text_start(0), text_end(0), call_start(1), call_end(1), usage(), kCalls}},
      {"thinking, then a call, no usage", {thinking_start(0), thinking_end(0), call_start(1), call_end(1), kCalls}},
      {"a call, its usage after the finish", {call_start(0), call_end(0), kCalls, usage()}},
  };
  for (const Script& script : scripts) {
    for (std::size_t cancel = 0; cancel <= script.items.size(); ++cancel) {
      const std::optional<std::size_t> cancel_at =
          cancel < script.items.size() ? std::optional<std::size_t>(cancel) : std::nullopt;
      SCOPED_TRACE(fmt::format("{}, cancelled before item {}", script.name, cancel));
      stop = std::stop_source{};
      turn = common::TurnId::generate();
      auto ws = must(db.workspace_open_path(dir.path() / "ws", std::nullopt, std::nullopt));
      session = must(db.with([&](auto& conn, auto& clock) {
                  return store::SessionStore(conn, clock)
                      .create(store::NewSession{.workspace_id = ws.workspace.workspace_id});
                })).session_id;
      auto reading = std::make_shared<testing::ReadingSink>([this] {
        std::size_t blocks = 0;
        for (const auto& e : entries())
          blocks += e.kind == transcript::EntryKind::Thinking || e.kind == transcript::EntryKind::AssistantText ||
                    e.kind == transcript::EntryKind::ToolCall;
        return blocks;
      });
      sink = reading;
      tool_api::ToolSet set;
      set.insert(testing::echo_tool("echo"));
      RoundInput input = round_input(services(), set);
      auto options = std::make_shared<TurnOptions>(*input.options);
      options->provider = std::make_shared<CancellingProvider>(script.items, cancel_at, stop);
      input.options = options;
      ASSERT_TRUE(run_round(input).has_value());

      std::vector<std::string> expected;
      for (std::size_t i = 0; i < script.items.size() && i < cancel; ++i)
        if (auto name = name_of(script.items[i]); !name.empty()) expected.push_back(name);
      std::vector<std::string> seen;
      for (const std::string& type : reading->types())
        if (type == "block_start" || type == "block_end" || type == "usage") seen.push_back(type);
      EXPECT_EQ(seen, expected);
      for (std::size_t i = 0; i < reading->found_at_end.size(); ++i) EXPECT_GE(reading->found_at_end[i], i + 1) << i;
    }
  }
}

}  // namespace block_order
}  // namespace
}  // namespace vantro::agent
