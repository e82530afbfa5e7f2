#include "vantro/llm/emitter.hpp"

#include <utility>

#include "limits.hpp"

namespace vantro::llm {
namespace {

constexpr std::string_view kFoldedGroup = "second tool-call group in one response was folded";
constexpr std::string_view kNoNamedCall = "tool-call part opened with no named call";
constexpr std::string_view kTruncatedTools = "truncated tool-call part dropped";
constexpr std::string_view kWarningsDropped = "further warnings dropped";

}  // namespace

Emitter::Emitter(ReasoningCarrier carrier, std::vector<std::string> warnings)
    : warnings_(std::move(warnings)), carrier_(std::move(carrier)) {}

Emitter::OpenText& Emitter::open_text_block() {
  if (auto* open = std::get_if<OpenText>(&block_)) return *open;
  close_block();
  const std::uint32_t index = next_index_++;
  events_.push_back(BlockStart{index, BlockKind::Text});
  return block_.emplace<OpenText>(OpenText{index, std::nullopt, {}});
}

Emitter::OpenReasoning& Emitter::open_reasoning_block() {
  if (auto* open = std::get_if<OpenReasoning>(&block_)) return *open;
  close_block();
  const std::uint32_t index = next_index_++;
  events_.push_back(BlockStart{index, BlockKind::Reasoning});
  return block_.emplace<OpenReasoning>(OpenReasoning{index, false, std::nullopt, {}});
}

void Emitter::open_tool_group() {
  if (tools_open()) return;
  if (tool_group_) {
    add_warning(std::string(kFoldedGroup));
    return;
  }
  close_block();
  const std::uint32_t index = next_index_++;
  events_.push_back(BlockStart{index, BlockKind::ToolCall});
  block_.emplace<OpenTools>(OpenTools{index});
  tool_group_ = true;
}

std::optional<Json> Emitter::reasoning_replay(std::optional<Json> replay, bool done, const std::string& text) const {
  if (replay) return replay;
  if (done) return std::nullopt;
  return carrier_value(text);
}

void Emitter::close_block() {
  auto block = std::exchange(block_, std::monostate{});
  if (auto* text = std::get_if<OpenText>(&block)) {
    events_.push_back(BlockEnd{text->index, TextBlock{std::move(text->text), std::move(text->replay)}, false});
  } else if (auto* reasoning = std::get_if<OpenReasoning>(&block)) {
    auto replay = reasoning_replay(std::move(reasoning->replay), reasoning->done, reasoning->text);
    events_.push_back(BlockEnd{reasoning->index, ReasoningBlock{std::move(reasoning->text), std::move(replay)}, false});
  } else if (auto* tools = std::get_if<OpenTools>(&block)) {
    ToolCallsBlock calls;
    for (const auto& [call_index, b] : builders_) {
      if (!b.name) continue;
      calls.calls.push_back(transcript::ToolCall{b.id ? *b.id : "tool_" + std::to_string(call_index), *b.name,
                                                 b.args.empty() ? std::string("{}") : b.args, b.input});
    }
    if (calls.calls.empty()) {
      add_warning(std::string(kNoNamedCall));
    } else {
      events_.push_back(BlockEnd{tools->index, std::move(calls), false});
    }
  }
}

Emitter::HeldPart& Emitter::held_part(BlockKind kind, bool force_new) {
  if (force_new || held_.empty() || held_.back().kind != kind) held_.push_back(HeldPart{kind, {}, std::nullopt, false});
  return held_.back();
}

void Emitter::text_delta(std::string_view text) {
  if (text.empty()) return;
  if (tools_open()) {
    held_part(BlockKind::Text, false).text.append(text);
    return;
  }
  OpenText& block = open_text_block();
  block.text.append(text);
  events_.push_back(Delta{block.index, std::string(text)});
}

void Emitter::reasoning_delta(std::string_view text) {
  if (text.empty()) return;
  if (tools_open()) {
    held_part(BlockKind::Reasoning, false).text.append(text);
    return;
  }
  OpenReasoning& block = open_reasoning_block();
  block.text.append(text);
  events_.push_back(Delta{block.index, std::string(text)});
}

void Emitter::reasoning_done(std::string_view text) {
  if (text.empty()) return;
  reasoning_delta(text);
  if (tools_open()) {
    held_.back().done = true;
  } else {
    std::get<OpenReasoning>(block_).done = true;
  }
}

void Emitter::reasoning_signature(Json value) {
  if (tools_open()) {
    held_part(BlockKind::Reasoning, false).replay = std::move(value);
  } else {
    open_reasoning_block().replay = std::move(value);
  }
}

void Emitter::text_signature(Json value) {
  if (tools_open()) {
    held_part(BlockKind::Text, false).replay = std::move(value);
  } else {
    open_text_block().replay = std::move(value);
  }
}

void Emitter::open_reasoning_part() {
  if (tools_open()) {
    held_part(BlockKind::Reasoning, true);
  } else {
    // A block that already holds its replay value is complete: a second vendor block continuing
    // it would replace that value, and the first block's signature would be lost.
    const auto* open = std::get_if<OpenReasoning>(&block_);
    if (open && open->replay) close_block();
    open_reasoning_block();
  }
}

void Emitter::tool_call_id(std::uint32_t call_index, std::string_view id) { builder(call_index).id = std::string(id); }

void Emitter::tool_call_args_delta(std::uint32_t call_index, std::string_view fragment) {
  ToolCallBuilder& b = builder(call_index);
  b.args.append(fragment);
}

void Emitter::tool_call_input(std::uint32_t call_index, Json input) { builder(call_index).input = std::move(input); }

void Emitter::tool_call_name(std::uint32_t call_index, std::string_view name) {
  ToolCallBuilder& b = builder(call_index);
  b.name = std::string(name);
  open_tool_group();
  if (!tools_open() || !announced_.insert(call_index).second) return;
  events_.push_back(ToolDetected{std::get<OpenTools>(block_).index, call_index, *b.name, b.id});
}

bool Emitter::has_named_tool_call() const {
  for (const auto& [index, b] : builders_)
    if (b.name) return true;
  return false;
}

void Emitter::finish(StopReason reason) {
  if (finished_) return;
  finished_ = true;
  if (is_truncating(reason)) {
    auto block = std::exchange(block_, std::monostate{});
    if (auto* text = std::get_if<OpenText>(&block)) {
      events_.push_back(BlockEnd{text->index, TextBlock{std::move(text->text), std::nullopt}, true});
    } else if (auto* reasoning = std::get_if<OpenReasoning>(&block)) {
      events_.push_back(BlockEnd{reasoning->index, ReasoningBlock{std::move(reasoning->text), std::nullopt}, true});
    } else if (std::holds_alternative<OpenTools>(block)) {
      add_warning(std::string(kTruncatedTools));
    }
  } else {
    close_block();
  }
  if (!held_.empty()) {
    add_warning(std::to_string(held_.size()) + " interleaved part(s) emitted after the tool-call group");
    for (HeldPart& part : std::exchange(held_, {})) {
      if (part.text.empty() && !part.replay) continue;
      const std::uint32_t index = next_index_++;
      events_.push_back(BlockStart{index, part.kind});
      if (!part.text.empty()) events_.push_back(Delta{index, part.text});
      if (part.kind == BlockKind::Reasoning) {
        auto replay = reasoning_replay(std::move(part.replay), part.done, part.text);
        events_.push_back(BlockEnd{index, ReasoningBlock{std::move(part.text), std::move(replay)}, false});
      } else {
        events_.push_back(BlockEnd{index, TextBlock{std::move(part.text), std::move(part.replay)}, false});
      }
    }
  }
  events_.push_back(Finish{reason});
}

std::optional<LlmError> Emitter::finish_checked(StopReason reason) {
  if (finished_) return std::nullopt;
  if (!end_seen_) {
    finished_ = true;
    return LlmError::network("stream ended before the answer was complete", false);
  }
  finish(reason);
  return std::nullopt;
}

std::vector<ProviderEvent> Emitter::take_events() {
  std::vector<ProviderEvent> out;
  out.swap(events_);
  return out;
}

std::optional<Json> Emitter::carrier_value(const std::string& text) const {
  if (!carrier_.field || text.empty()) return std::nullopt;
  return carrier_object(*carrier_.field, text);
}

void Emitter::push_event(ProviderEvent event) { events_.push_back(std::move(event)); }

void Emitter::add_warning(std::string text) {
  if (warnings_.size() < kMaxStreamWarnings) {
    // The user hears of what the stream lost, not only the log.
    if (notices_ < kMaxStreamNotices) {
      ++notices_;
      events_.push_back(Notice{"provider_stream_warning", text});
    }
    warnings_.push_back(std::move(text));
  } else if (warnings_.size() == kMaxStreamWarnings) {
    warnings_.emplace_back(kWarningsDropped);
  }
}

}  // namespace vantro::llm
