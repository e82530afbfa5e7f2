// One streamed chat chunk into the emitter, and OpenRouter's reasoning_details merge.

#include "vantro/llm/chat/chunk.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "vantro/codec/document.hpp"
#include "vantro/llm/sse_stream.hpp"
#include "../json_members.hpp"

namespace vantro::llm::chat {
namespace {

// How far past the merged array an index may point and still be placed there.
constexpr std::uint64_t kIndexSlack = 64;

LlmError stream_error(const Json& chunk, std::string_view payload) {
  const Json& error = *chunk.find("error");
  std::string message(payload);
  if (error.is_object()) {
    if (const Json* text = string_member(error, "message")) message = std::string(text->as_string());
  }
  return in_stream_error(message, payload);
}

void read_usage(const Json& usage, const ChatDialect& dialect, const DialectData& data, Emitter& emitter) {
  if (dialect.reasoning != ReasoningSource::Configured) {
    emitter.push_event(Usage{usage_from_json(usage, *dialect.usage)});
    return;
  }
  // A configured override that does not fit the usage object drops this report quietly.
  if (auto report = chat_usage(usage, *dialect.usage, data.usage_fields)) emitter.push_event(Usage{std::move(*report)});
}

// A null or non-object entry is replaced by the item; an object takes the item's keys.
void merge_detail(Json& entry, const Json& item) {
  if (!entry.is_object()) {
    entry = item;
    return;
  }
  for (const auto& [key, value] : item.as_object()) {
    Json* existing = entry.find(key);
    const bool joins = value.is_string() && (key == "text" || key == "data") && existing && existing->is_string();
    if (joins) {
      *existing = Json(std::string(existing->as_string()) + std::string(value.as_string()));
    } else {
      entry.insert_or_assign(key, value);
    }
  }
}

bool merge_details_into(Json& accumulator, const Json& delta) {
  const Json* incoming = member_of(delta, "reasoning_details", codec::JsonDocument::Kind::Array);
  if (!incoming) return false;
  if (!accumulator.find("reasoning_details")) accumulator.insert_or_assign("reasoning_details", Json::array());
  Json& merged = *accumulator.find("reasoning_details");
  if (!merged.is_array()) return false;
  for (const Json& item : incoming->as_array()) {
    const Json* index = item.is_object() ? item.find("index") : nullptr;
    const std::size_t length = merged.as_array().size();
    if (!index || !index->is_unsigned() || index->as_unsigned() >= length + kIndexSlack) {
      merged.push_back(item);
      continue;
    }
    const auto n = static_cast<std::size_t>(index->as_unsigned());
    while (merged.as_array().size() <= n) merged.push_back(Json());
    merge_detail(merged.as_array()[n], item);
  }
  return true;
}

Json details_carrier(const Json& accumulator) {
  return Json::object({{"carrier", Json("reasoning_details")}, {"value", *accumulator.find("reasoning_details")}});
}

// The merged details go onto the reasoning block only before something could close it, so a long
// reasoning does not copy the whole merged array once per chunk.
void flush_details(ChatStreamState& state) {
  if (!state.details_pending) return;
  state.details_pending = false;
  state.emitter.reasoning_signature(details_carrier(state.details));
}

std::optional<std::string_view> other_reasoning_member(std::string_view key) {
  if (key == "reasoning_content") return "reasoning";
  if (key == "reasoning") return "reasoning_content";
  return std::nullopt;
}

void read_reasoning(const Json& delta, const ChatDialect& dialect, const DialectData& data, ChatStreamState& state) {
  std::optional<std::string_view> key;
  switch (dialect.reasoning) {
    case ReasoningSource::None: return;
    case ReasoningSource::ReasoningContent: key = "reasoning_content"; break;
    case ReasoningSource::Details: key = "reasoning"; break;
    case ReasoningSource::Configured:
      if (data.reasoning_carrier) key = *data.reasoning_carrier;
      break;
  }
  if (key) {
    const Json* text = string_member(delta, *key);
    // Vendors of these dialects send either name (vLLM and Groq renamed theirs to "reasoning"); the
    // configured one wins when both come.
    if (!text && dialect.reasoning != ReasoningSource::Details) {
      if (auto other = other_reasoning_member(*key)) text = string_member(delta, *other);
    }
    if (text) state.emitter.reasoning_delta(text->as_string());
  }
  if (dialect.reasoning == ReasoningSource::Details && merge_details_into(state.details, delta)) {
    state.details_pending = true;
  }
}

void read_content(const Json& delta, ChatStreamState& state) {
  const Json* content = string_member(delta, "content");
  if (!content || content->as_string().empty()) return;
  flush_details(state);
  if (!state.splitter) {
    state.emitter.text_delta(content->as_string());
    return;
  }
  for (const auto& segment : state.splitter->push(content->as_string())) {
    if (segment.reasoning) {
      state.emitter.reasoning_done(segment.text);
    } else {
      state.emitter.text_delta(segment.text);
    }
  }
}

void read_tool_calls(const Json& delta, ChatStreamState& state) {
  const Json* calls = member_of(delta, "tool_calls", codec::JsonDocument::Kind::Array);
  if (!calls) return;
  flush_details(state);
  std::uint32_t position = 0;
  for (const Json& call : calls->as_array()) {
    const std::uint32_t p = position++;
    if (!call.is_object()) continue;
    const Json* index_value = call.find("index");
    // An index past 32 bits is held at the top rather than wrapped onto a real call.
    constexpr std::uint64_t kTop = std::numeric_limits<std::uint32_t>::max();
    const std::uint32_t index =
        index_value && index_value->is_unsigned()
            ? static_cast<std::uint32_t>(std::min<std::uint64_t>(index_value->as_unsigned(), kTop))
            : p;
    if (const Json* id = string_member(call, "id"); id && !id->as_string().empty()) {
      state.emitter.tool_call_id(index, state.ids.assign(index, id->as_string()));
    }
    const Json* function = member_of(call, "function", codec::JsonDocument::Kind::Object);
    if (!function) continue;
    if (const Json* name = string_member(*function, "name"); name && !name->as_string().empty()) {
      state.ids.named(index);
      // A call is announced with its id, so one without a vendor id gets its made-up id now; a
      // vendor id that comes later still replaces it.
      if (!state.ids.has(index)) state.emitter.tool_call_id(index, state.ids.assign(index, {}));
      state.emitter.tool_call_name(index, name->as_string());
    }
    if (const Json* args = string_member(*function, "arguments")) {
      state.emitter.tool_call_args_delta(index, args->as_string());
    }
  }
}

}  // namespace

std::optional<Json> merge_reasoning_details(Json& accumulator, const Json& delta) {
  if (!merge_details_into(accumulator, delta)) return std::nullopt;
  return details_carrier(accumulator);
}

std::expected<void, LlmError> handle_chat_chunk(std::string_view payload, const ChatDialect& dialect,
                                                const DialectData& data, ChatStreamState& state) {
  auto parsed = parse_event_data(payload, state.emitter);
  if (!parsed || !parsed->is_object()) return {};
  const Json& chunk = *parsed;
  if (const Json* usage = member_of(chunk, "usage", codec::JsonDocument::Kind::Object)) {
    read_usage(*usage, dialect, data, state.emitter);
  }
  if (chunk.find("error")) return std::unexpected(stream_error(chunk, payload));
  const Json* choices = member_of(chunk, "choices", codec::JsonDocument::Kind::Array);
  if (!choices || choices->as_array().empty() || !choices->as_array()[0].is_object()) return {};
  const Json& choice = choices->as_array()[0];
  if (const Json* finish = string_member(choice, "finish_reason")) {
    state.stop = stop_reason_from_text(finish->as_string());
    state.emitter.mark_end_seen();
  }
  const Json* delta = member_of(choice, "delta", codec::JsonDocument::Kind::Object);
  if (!delta) return {};
  read_reasoning(*delta, dialect, data, state);
  read_content(*delta, state);
  read_tool_calls(*delta, state);
  return {};
}

std::optional<LlmError> end_chat_stream(ChatStreamState& state) {
  if (state.splitter) {
    for (const auto& segment : state.splitter->finish()) {
      if (segment.reasoning) {
        state.emitter.reasoning_done(segment.text);
      } else {
        state.emitter.text_delta(segment.text);
      }
    }
  }
  flush_details(state);
  state.ids.fill_missing(state.emitter);
  if (state.stop == StopReason::Stop && state.emitter.has_named_tool_call()) state.stop = StopReason::ToolCalls;
  return state.emitter.finish_checked(state.stop);
}

}  // namespace vantro::llm::chat
