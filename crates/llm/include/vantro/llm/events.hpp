#pragma once
// The events of one streamed answer: numbered blocks of reasoning, text and tool calls, usage and
// the stop reason.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vantro/transcript/content_part.hpp"
#include "vantro/llm/error.hpp"
#include "vantro/llm/json.hpp"

namespace vantro::llm {

enum class StopReason : std::uint8_t { Stop = 0, ToolCalls = 1, Length = 2, ContentFilter = 3, Other = 4 };

// Exact, case-sensitive mapping of a provider's stop text; anything unknown is Other.
StopReason stop_reason_from_text(std::string_view text) noexcept;
std::string_view stop_reason_name(StopReason reason) noexcept;
// Length and ContentFilter cut the answer short.
constexpr bool is_truncating(StopReason reason) noexcept {
  return reason == StopReason::Length || reason == StopReason::ContentFilter;
}

enum class BlockKind : std::uint8_t { Reasoning = 0, Text = 1, ToolCall = 2 };
std::string_view block_kind_name(BlockKind kind) noexcept;  // "reasoning", "text", "tool_call"

struct UsageCost {
  double amount = 0;
  std::string currency;
  bool operator==(const UsageCost&) const = default;
};

struct UsageReport {
  std::uint64_t input = 0;
  std::uint64_t output = 0;
  std::optional<std::uint64_t> cache_read;
  std::optional<std::uint64_t> cache_write;
  std::optional<std::uint64_t> reasoning;
  std::optional<UsageCost> cost;
  Json raw;
  bool operator==(const UsageReport&) const = default;
};

struct ReasoningBlock {
  std::string text;
  std::optional<Json> replay;
  bool operator==(const ReasoningBlock&) const = default;
};
struct TextBlock {
  std::string text;
  std::optional<Json> replay;
  bool operator==(const TextBlock&) const = default;
};
struct ToolCallsBlock {
  std::vector<transcript::ToolCall> calls;
  bool operator==(const ToolCallsBlock&) const = default;
};
using ProviderBlock = std::variant<ReasoningBlock, TextBlock, ToolCallsBlock>;

struct BlockStart {
  std::uint32_t index = 0;
  BlockKind kind = BlockKind::Text;
  bool operator==(const BlockStart&) const = default;
};
struct Delta {
  std::uint32_t index = 0;
  std::string text;
  bool operator==(const Delta&) const = default;
};
struct ToolDetected {
  std::uint32_t index = 0;
  std::uint32_t call_index = 0;
  std::string name;
  std::optional<std::string> id;
  bool operator==(const ToolDetected&) const = default;
};
struct BlockEnd {
  std::uint32_t index = 0;
  ProviderBlock block;
  bool truncated = false;
  bool operator==(const BlockEnd&) const = default;
};
struct Usage {
  UsageReport report;
  bool operator==(const Usage&) const = default;
};
struct Notice {
  std::string code;
  std::string message;
  bool operator==(const Notice&) const = default;
};
struct Finish {
  StopReason reason = StopReason::Stop;
  bool operator==(const Finish&) const = default;
};

// Every BlockStart is answered by its BlockEnd, with one exception consumers must cope with: a
// tool-call block cut short by a truncating stop (or whose calls all lack names) has none, and the
// calls announced by its ToolDetected events are dropped.
using ProviderEvent = std::variant<BlockStart, Delta, ToolDetected, BlockEnd, Usage, Notice, Finish>;

// The usage events among `events`, in order: what a failed payload still hands out.
std::vector<ProviderEvent> usage_events(std::vector<ProviderEvent> events);

// The answer of one call, pulled one item at a time by the consumer's thread. After an error item
// nothing follows. Destroying the stream cancels the underlying HTTP response.
class ProviderStream {
 public:
  virtual ~ProviderStream() = default;
  virtual std::optional<std::expected<ProviderEvent, LlmError>> next() = 0;
  // Whether `next` would answer without waiting for the provider; it may read what has already arrived.
  virtual bool at_hand() { return false; }
};
using ProviderStreamPtr = std::unique_ptr<ProviderStream>;

}  // namespace vantro::llm
