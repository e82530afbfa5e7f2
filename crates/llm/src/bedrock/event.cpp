// One decoded Converse stream message into the emitter: error frames, exceptions, metadata usage, the stop
// reason, tool-use blocks, text, reasoning with its signature, and tool input by block index.

#include <fmt/format.h>

#include "vantro/codec/parse.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/llm/bedrock/client.hpp"
#include "vantro/llm/usage.hpp"
#include "../json_members.hpp"

namespace vantro::llm::bedrock {
namespace {

void start_block(const Json& payload, std::uint64_t block, BedrockStreamState& state) {
  const Json* start = payload.find("start");
  const Json* tool = start && start->is_object() ? start->find("toolUse") : nullptr;
  if (!tool) return;
  const std::uint32_t ordinal = state.tools++;
  state.block_map.emplace_back(block, ordinal);
  if (const Json* id = string_member(*tool, "toolUseId")) {
    state.emitter.tool_call_id(ordinal, state.ids.assign(ordinal, id->as_string()));
  }
  if (const Json* name = string_member(*tool, "name")) {
    state.ids.named(ordinal);
    if (!state.ids.has(ordinal)) state.emitter.tool_call_id(ordinal, state.ids.assign(ordinal, {}));
    state.emitter.tool_call_name(ordinal, name->as_string());
  }
}

void read_reasoning(const Json& reasoning, BedrockStreamState& state) {
  if (!reasoning.is_object()) return;
  if (const Json* text = string_member(reasoning, "text")) {
    state.reasoning_open = true;
    state.reasoning_text += text->as_string();
    state.emitter.reasoning_delta(text->as_string());
  }
  if (const Json* signature = string_member(reasoning, "signature")) state.signature += signature->as_string();
  if (const Json* redacted = reasoning.find("redactedContent")) {
    state.emitter.open_reasoning_part();
    state.emitter.reasoning_signature(
        Json::object({{"reasoningContent", Json::object({{"redactedContent", *redacted}})}}));
  }
}

std::uint32_t tool_ordinal(std::uint64_t block, const BedrockStreamState& state) {
  for (const auto& [index, ordinal] : state.block_map)
    if (index == block) return ordinal;
  return state.tools == 0 ? 0 : state.tools - 1;
}

void read_delta(const Json& delta, std::uint64_t block, BedrockStreamState& state) {
  if (!delta.is_object()) return;
  if (const Json* reasoning = delta.find("reasoningContent")) {
    read_reasoning(*reasoning, state);
    return;
  }
  if (const Json* text = string_member(delta, "text")) state.emitter.text_delta(text->as_string());
  const Json* tool = delta.find("toolUse");
  if (const Json* input = tool ? string_member(*tool, "input") : nullptr) {
    state.emitter.tool_call_args_delta(tool_ordinal(block, state), input->as_string());
  }
}

// The signed reasoning becomes the block's replay value; without a signature it cannot be replayed.
void close_reasoning(BedrockStreamState& state) {
  state.reasoning_open = false;
  if (state.signature.empty()) {
    state.emitter.add_warning("reasoning block closed without a signature; raw dropped");
  } else {
    Json text = Json::object({{"text", Json(state.reasoning_text)}, {"signature", Json(state.signature)}});
    state.emitter.reasoning_signature(
        Json::object({{"reasoningContent", Json::object({{"reasoningText", std::move(text)}})}}));
  }
  state.reasoning_text.clear();
  state.signature.clear();
}

LlmError exception_error(const EventStreamMessage& message, std::string_view payload) {
  const std::string* type = message.header(":exception-type");
  return in_stream_error(fmt::format("{}: {}", type ? *type : std::string("exception"), payload), payload);
}

// An error frame carries its code and text in headers; the payload stands in for a missing text.
LlmError error_frame_error(const EventStreamMessage& message, std::string_view payload) {
  const std::string* code = message.header(":error-code");
  const std::string* text = message.header(":error-message");
  const std::string_view detail = text ? std::string_view(*text) : payload;
  return in_stream_error(fmt::format("{}: {}", code ? *code : std::string("error"), detail), detail);
}

}  // namespace

StopReason bedrock_stop_reason(std::string_view text) noexcept {
  if (text == "end_turn" || text == "stop_sequence") return StopReason::Stop;
  if (text == "tool_use") return StopReason::ToolCalls;
  if (text == "max_tokens") return StopReason::Length;
  if (text == "content_filtered" || text == "guardrail_intervened") return StopReason::ContentFilter;
  return StopReason::Other;
}

std::expected<void, LlmError> handle_bedrock_event(const EventStreamMessage& message, BedrockStreamState& state) {
  const std::string payload = common::utf8_lossy(message.payload);
  if (const std::string* kind = message.header(":message-type"); kind && *kind == "error")
    return std::unexpected(error_frame_error(message, payload));
  if (message.is_exception()) return std::unexpected(exception_error(message, payload));
  bool dropped = false;
  const std::optional<std::string> joined = state.emitter.split_surrogates().join(payload, dropped);
  if (dropped) state.emitter.add_warning("lone high surrogate dropped at a chunk boundary");
  Json value;
  codec::RecordReadError parse_error;
  if (!codec::parse_json(joined ? *joined : payload, value, parse_error)) {
    state.emitter.add_warning(fmt::format("unparseable eventstream payload ({} bytes)", message.payload.size()));
    return {};
  }
  const Json* index = value.is_object() ? value.find("contentBlockIndex") : nullptr;
  const std::uint64_t block = index && index->is_unsigned() ? index->as_unsigned() : 0;
  const std::string* type = message.header(":event-type");
  if (!type || !value.is_object()) return {};
  if (*type == "metadata") {
    if (const Json* usage = value.find("usage")) state.usage = Usage{usage_from_json(*usage, UsageDefaults::bedrock)};
  } else if (*type == "messageStop") {
    if (const Json* reason = string_member(value, "stopReason")) {
      state.stop = bedrock_stop_reason(reason->as_string());
      state.emitter.mark_end_seen();
    }
  } else if (*type == "contentBlockStart") {
    start_block(value, block, state);
  } else if (*type == "contentBlockDelta") {
    if (const Json* delta = value.find("delta")) read_delta(*delta, block, state);
  } else if (*type == "contentBlockStop" && state.reasoning_open) {
    close_reasoning(state);
  }
  return {};
}

}  // namespace vantro::llm::bedrock
