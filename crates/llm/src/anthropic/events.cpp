// The Anthropic stream: one handler call per server-sent event, usage merged over the stream.

#include "vantro/llm/anthropic/client.hpp"
#include "vantro/llm/sse_stream.hpp"
#include "vantro/llm/usage.hpp"
#include "../json_members.hpp"

namespace vantro::llm::anthropic {
namespace {

using Block = AnthropicStreamState::Block;

void block_start(const Json& event, Emitter& emitter, AnthropicStreamState& state) {
  state.block = Block::None;
  const Json* block = object_member(event, "content_block");
  const Json* type = block ? string_member(*block, "type") : nullptr;
  if (!type) return;
  const std::string_view kind = type->as_string();
  if (kind == "text") {
    state.block = Block::Text;
  } else if (kind == "thinking") {
    state.block = Block::Thinking;
    state.thinking.clear();
    state.signature.clear();
    emitter.open_reasoning_part();
  } else if (kind == "redacted_thinking") {
    emitter.open_reasoning_part();
    if (const Json* data = block->find("data"))
      emitter.reasoning_signature(Json::object({{"type", Json("redacted_thinking")}, {"data", *data}}));
  } else if (kind == "tool_use") {
    state.block = Block::ToolUse;
    state.current_tool = state.tool_counter++;
    if (const Json* index = event.find("index"); index && index->is_unsigned())
      state.tool_blocks.insert_or_assign(index->as_unsigned(), state.current_tool);
    const Json* id = string_member(*block, "id");
    emitter.tool_call_id(state.current_tool, state.ids.assign(state.current_tool, id ? id->as_string() : ""));
    if (const Json* name = string_member(*block, "name"); name && !name->as_string().empty()) {
      state.ids.named(state.current_tool);
      emitter.tool_call_name(state.current_tool, name->as_string());
    }
  }
}

void block_delta(const Json& event, Emitter& emitter, AnthropicStreamState& state) {
  const Json* delta = object_member(event, "delta");
  const Json* type = delta ? string_member(*delta, "type") : nullptr;
  if (!type) return;
  const std::string_view kind = type->as_string();
  if (kind == "text_delta") {
    if (const Json* text = string_member(*delta, "text")) emitter.text_delta(text->as_string());
  } else if (kind == "thinking_delta") {
    if (const Json* text = string_member(*delta, "thinking")) {
      state.thinking += text->as_string();
      emitter.reasoning_delta(text->as_string());
    }
  } else if (kind == "signature_delta") {
    if (const Json* text = string_member(*delta, "signature")) state.signature += text->as_string();
  } else if (kind == "input_json_delta") {
    // Only client tool_use blocks are calls; a server tool's input streams the same way.
    const Json* text = string_member(*delta, "partial_json");
    if (!text) return;
    if (const Json* index = event.find("index")) {
      if (!index->is_unsigned()) return;
      const auto tool = state.tool_blocks.find(index->as_unsigned());
      if (tool != state.tool_blocks.end()) emitter.tool_call_args_delta(tool->second, text->as_string());
    } else if (state.block == Block::ToolUse) {
      emitter.tool_call_args_delta(state.current_tool, text->as_string());
    }
  }
}

void block_stop(Emitter& emitter, AnthropicStreamState& state) {
  if (state.block == Block::Thinking) {
    if (!state.signature.empty()) {
      emitter.reasoning_signature(Json::object(
          {{"type", Json("thinking")}, {"thinking", Json(state.thinking)}, {"signature", Json(state.signature)}}));
    } else {
      emitter.add_warning("thinking block closed without a signature; raw dropped");
    }
  }
  state.block = Block::None;
}

class AnthropicHandler final : public SseHandler {
 public:
  explicit AnthropicHandler(ToolIdGuard ids) : state_(std::move(ids)) {}

  std::expected<void, LlmError> on_event(std::string_view data, Emitter& emitter) override {
    return anthropic_event(data, emitter, state_);
  }

  std::optional<LlmError> on_end(Emitter& emitter) override {
    state_.ids.fill_missing(emitter);
    if (auto usage = anthropic_usage_finish(state_)) emitter.push_event(std::move(*usage));
    return emitter.finish_checked(state_.stop);
  }

 private:
  AnthropicStreamState state_;
};

}  // namespace

StopReason anthropic_stop_reason(std::string_view text) noexcept {
  if (text == "end_turn" || text == "pause_turn" || text == "stop_sequence") return StopReason::Stop;
  if (text == "tool_use") return StopReason::ToolCalls;
  if (text == "max_tokens") return StopReason::Length;
  if (text == "refusal") return StopReason::ContentFilter;
  return StopReason::Other;
}

void anthropic_usage_merge(AnthropicStreamState& state, const Json& usage) {
  if (!usage.is_object()) return;
  for (const auto& [key, value] : usage.as_object()) state.usage.insert_or_assign(key, value);
  state.usage_seen = true;
}

std::optional<ProviderEvent> anthropic_usage_finish(AnthropicStreamState& state) {
  if (!state.usage_seen) return std::nullopt;
  state.usage_seen = false;
  Json usage = std::exchange(state.usage, Json::object());
  return Usage{usage_from_json(usage, UsageDefaults::anthropic)};
}

std::expected<void, LlmError> anthropic_event(std::string_view data, Emitter& emitter, AnthropicStreamState& state) {
  auto parsed = parse_event_data(data, emitter);
  if (!parsed || !parsed->is_object()) return {};
  const Json& event = *parsed;
  const Json* type = string_member(event, "type");
  if (!type) return {};
  const std::string_view kind = type->as_string();
  if (kind == "message_start") {
    if (const Json* message = object_member(event, "message")) {
      if (const Json* usage = message->find("usage")) anthropic_usage_merge(state, *usage);
    }
  } else if (kind == "message_delta") {
    if (const Json* delta = object_member(event, "delta")) {
      if (const Json* reason = string_member(*delta, "stop_reason"))
        state.stop = anthropic_stop_reason(reason->as_string());
    }
    if (const Json* usage = event.find("usage")) anthropic_usage_merge(state, *usage);
  } else if (kind == "message_stop") {
    emitter.mark_end_seen();
  } else if (kind == "content_block_start") {
    block_start(event, emitter, state);
  } else if (kind == "content_block_delta") {
    block_delta(event, emitter, state);
  } else if (kind == "content_block_stop") {
    block_stop(emitter, state);
  } else if (kind == "error") {
    const Json* error = object_member(event, "error");
    const Json* message = error ? string_member(*error, "message") : nullptr;
    // Tokens already billed are counted even when the answer fails.
    if (auto usage = anthropic_usage_finish(state)) emitter.push_event(std::move(*usage));
    return std::unexpected(in_stream_error(message ? message->as_string() : data, data));
  }
  return {};
}

ProviderStreamPtr anthropic_event_stream(std::vector<std::string> warnings, ByteStreamPtr body, ToolIdGuard ids) {
  return std::make_unique<SseProviderStream>(std::move(body), std::move(warnings),
                                             std::make_unique<AnthropicHandler>(std::move(ids)));
}

}  // namespace vantro::llm::anthropic
