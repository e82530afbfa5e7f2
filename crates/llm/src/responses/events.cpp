// The Responses stream: one handler call per server-sent event.

#include "vantro/llm/responses/client.hpp"
#include "vantro/llm/sse_stream.hpp"
#include "vantro/llm/usage.hpp"
#include "../json_members.hpp"

namespace vantro::llm::responses {
namespace {

const Json* at_path(const Json& value, std::initializer_list<std::string_view> keys) {
  const Json* current = &value;
  for (auto key : keys) {
    if (!current->is_object()) return nullptr;
    current = current->find(key);
    if (!current) return nullptr;
  }
  return current;
}

void announce_call(const Json& item, Emitter& emitter, ResponsesStreamState& state) {
  const std::uint32_t index = state.call_counter++;
  if (const Json* id = string_member(item, "id")) {
    state.items.emplace_back(std::string(id->as_string()), index);
    emitter.tool_call_input(index, Json::object({{"itemId", *id}}));
  }
  if (const Json* call_id = string_member(item, "call_id"))
    emitter.tool_call_id(index, state.ids.assign(index, call_id->as_string()));
  if (const Json* name = string_member(item, "name"); name && !name->as_string().empty()) {
    state.ids.named(index);
    if (!state.ids.has(index)) emitter.tool_call_id(index, state.ids.assign(index, {}));
    emitter.tool_call_name(index, name->as_string());
  }
}

void arguments_delta(const Json& event, Emitter& emitter, ResponsesStreamState& state) {
  std::uint32_t index = state.call_counter == 0 ? 0 : state.call_counter - 1;
  if (const Json* item_id = string_member(event, "item_id")) {
    if (auto known = state.index_of_item(item_id->as_string())) index = *known;
  }
  if (const Json* delta = string_member(event, "delta")) emitter.tool_call_args_delta(index, delta->as_string());
}

void reasoning_done(const Json& item, Emitter& emitter) {
  Json signature = Json::object();
  if (const Json* id = item.find("id")) signature.insert_or_assign("id", *id);
  if (const Json* content = item.find("encrypted_content"); content && !content->is_null())
    signature.insert_or_assign("encrypted_content", *content);
  if (!signature.as_object().empty()) emitter.reasoning_signature(std::move(signature));
}

void completion(const Json& event, Emitter& emitter, ResponsesStreamState& state) {
  emitter.mark_end_seen();
  if (const Json* usage = at_path(event, {"response", "usage"}))
    state.pending_usage = Usage{usage_from_json(*usage, UsageDefaults::responses)};
  if (const Json* reason = at_path(event, {"response", "incomplete_details", "reason"});
      reason && reason->is_string()) {
    const std::string_view text = reason->as_string();
    state.stop = text == "max_output_tokens" ? StopReason::Length
                 : text == "content_filter"  ? StopReason::ContentFilter
                                             : StopReason::Other;
  } else if (emitter.has_named_tool_call()) {
    state.stop = StopReason::ToolCalls;
  }
}

LlmError event_error(const Json& event, std::string_view data) {
  const Json* message = at_path(event, {"response", "error", "message"});
  if (!message) message = at_path(event, {"error", "message"});
  return in_stream_error(message && message->is_string() ? message->as_string() : data, data);
}

class ResponsesHandler final : public SseHandler {
 public:
  explicit ResponsesHandler(ToolIdGuard ids) : state_(std::move(ids)) {}

  std::expected<void, LlmError> on_event(std::string_view data, Emitter& emitter) override {
    return responses_event(data, emitter, state_);
  }

  std::optional<LlmError> on_end(Emitter& emitter) override {
    state_.ids.fill_missing(emitter);
    if (state_.pending_usage) emitter.push_event(std::move(*std::exchange(state_.pending_usage, std::nullopt)));
    return emitter.finish_checked(state_.stop);
  }

 private:
  ResponsesStreamState state_;
};

}  // namespace

std::optional<std::uint32_t> ResponsesStreamState::index_of_item(std::string_view id) const {
  for (const auto& [item, index] : items)
    if (item == id) return index;
  return std::nullopt;
}

std::expected<void, LlmError> responses_event(std::string_view data, Emitter& emitter, ResponsesStreamState& state) {
  auto parsed = parse_event_data(data, emitter);
  if (!parsed || !parsed->is_object()) return {};
  const Json& event = *parsed;
  const Json* type = string_member(event, "type");
  if (!type) return {};
  const std::string_view kind = type->as_string();
  const Json* delta = string_member(event, "delta");
  const Json* item = event.find("item");
  const Json* item_type = item && item->is_object() ? string_member(*item, "type") : nullptr;
  if (kind == "response.output_text.delta") {
    if (delta) emitter.text_delta(delta->as_string());
  } else if (kind == "response.reasoning_text.delta" || kind == "response.reasoning_summary_text.delta") {
    if (delta) emitter.reasoning_delta(delta->as_string());
  } else if (kind == "response.output_item.added") {
    if (item_type && item_type->as_string() == "reasoning") emitter.open_reasoning_part();
    if (item_type && item_type->as_string() == "function_call") announce_call(*item, emitter, state);
  } else if (kind == "response.output_item.done") {
    if (item_type && item_type->as_string() == "reasoning") reasoning_done(*item, emitter);
  } else if (kind == "response.function_call_arguments.delta") {
    arguments_delta(event, emitter, state);
  } else if (kind == "response.completed" || kind == "response.incomplete") {
    completion(event, emitter, state);
  } else if (kind == "error" || kind == "response.failed") {
    return std::unexpected(event_error(event, data));
  }
  return {};
}

ProviderStreamPtr responses_event_stream(std::vector<std::string> warnings, ByteStreamPtr body, ToolIdGuard ids) {
  return std::make_unique<SseProviderStream>(std::move(body), std::move(warnings),
                                             std::make_unique<ResponsesHandler>(std::move(ids)));
}

}  // namespace vantro::llm::responses
