#pragma once
// Turns the deltas a dialect's payload handler reads into the uniform event sequence of an answer.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vantro/llm/events.hpp"
#include "vantro/llm/split_surrogates.hpp"

namespace vantro::llm {

struct ToolCallBuilder {
  std::string args;
  std::optional<std::string> id;
  std::optional<std::string> name;
  std::optional<Json> input;
};

// How reasoning is replayed: through a named field of the assistant message, or not by the emitter.
struct ReasoningCarrier {
  std::optional<std::string> field;
  static ReasoningCarrier none() { return {}; }
  static ReasoningCarrier named(std::string name) { return {std::move(name)}; }
};

class Emitter {
 public:
  explicit Emitter(ReasoningCarrier carrier = {}, std::vector<std::string> warnings = {});

  void text_delta(std::string_view text);
  void reasoning_delta(std::string_view text);
  // Reasoning cut out of visible text (think tags): never replayed through the carrier.
  void reasoning_done(std::string_view text);
  void reasoning_signature(Json value);
  void text_signature(Json value);
  // Starts a reasoning block; an open one continues unless it already holds a replay value.
  void open_reasoning_part();
  void tool_call_id(std::uint32_t call_index, std::string_view id);
  void tool_call_name(std::uint32_t call_index, std::string_view name);
  void tool_call_args_delta(std::uint32_t call_index, std::string_view fragment);
  void tool_call_input(std::uint32_t call_index, Json input);
  bool has_named_tool_call() const;

  // Closes the answer; only the first call has an effect.
  void finish(StopReason reason);

  // The dialect says it saw its protocol's end marker ([DONE] or a finish reason, message_stop, a
  // completion event, messageStop, a finishReason).
  void mark_end_seen() noexcept { end_seen_ = true; }
  bool end_seen() const noexcept { return end_seen_; }
  // `finish`, unless the body ended before the end marker: then nothing is queued and the answer
  // fails instead of passing for complete.
  std::optional<LlmError> finish_checked(StopReason reason);

  std::vector<ProviderEvent> take_events();
  void push_event(ProviderEvent event);

  // Kept up to a bound: a peer that repeats a bad event forever must not grow memory with it.
  void add_warning(std::string text);
  const std::vector<std::string>& warnings() const noexcept { return warnings_; }
  bool finished() const noexcept { return finished_; }
  // The stream's payloads pass through this before they are parsed.
  SplitSurrogates& split_surrogates() noexcept { return split_surrogates_; }

 private:
  struct OpenReasoning {
    std::uint32_t index;
    bool done = false;
    std::optional<Json> replay;
    std::string text;
  };
  struct OpenText {
    std::uint32_t index;
    std::optional<Json> replay;
    std::string text;
  };
  struct OpenTools {
    std::uint32_t index;
  };
  struct HeldPart {
    BlockKind kind;
    std::string text;
    std::optional<Json> replay;
    bool done = false;
  };

  OpenText& open_text_block();
  OpenReasoning& open_reasoning_block();
  void open_tool_group();
  void close_block();
  bool tools_open() const noexcept { return std::holds_alternative<OpenTools>(block_); }
  HeldPart& held_part(BlockKind kind, bool force_new);
  std::optional<Json> reasoning_replay(std::optional<Json> replay, bool done, const std::string& text) const;
  std::optional<Json> carrier_value(const std::string& text) const;
  ToolCallBuilder& builder(std::uint32_t call_index) { return builders_[call_index]; }

  std::vector<HeldPart> held_;
  std::vector<ProviderEvent> events_;
  std::vector<std::string> warnings_;
  ReasoningCarrier carrier_;
  std::variant<std::monostate, OpenReasoning, OpenText, OpenTools> block_;
  std::map<std::uint32_t, ToolCallBuilder> builders_;
  std::set<std::uint32_t> announced_;
  std::uint32_t next_index_ = 0;
  bool tool_group_ = false;
  bool finished_ = false;
  bool end_seen_ = false;
  std::size_t notices_ = 0;
  SplitSurrogates split_surrogates_;
};

}  // namespace vantro::llm
