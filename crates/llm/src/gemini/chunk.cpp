// One streamed Gemini chunk into the emitter: error, usage, the first candidate's finish reason
// and parts.

#include <utility>

#include "vantro/codec/writer.hpp"
#include "vantro/llm/gemini/client.hpp"
#include "vantro/llm/sse_stream.hpp"
#include "vantro/llm/usage.hpp"
#include "../json_members.hpp"

namespace vantro::llm::gemini {
namespace {

Json signature_object(const Json& signature) { return Json::object({{"thoughtSignature", signature}}); }

// A call arrives whole: its arguments in one piece, its id made here (Gemini sends none).
void read_function_call(const Json& call, const Json* signature, Emitter& emitter, GeminiStreamState& state) {
  const std::uint32_t index = state.calls++;
  const Json* name = call.is_object() ? string_member(call, "name") : nullptr;
  if (name) {
    state.ids.named(index);
    emitter.tool_call_id(index, state.ids.assign(index, {}));
    emitter.tool_call_name(index, name->as_string());
  }
  const Json* args = call.is_object() ? call.find("args") : nullptr;
  emitter.tool_call_args_delta(index, args ? codec::to_json(*args) : std::string("{}"));
  if (signature) emitter.tool_call_input(index, signature_object(*signature));
}

void read_part(const Json& part, Emitter& emitter, GeminiStreamState& state) {
  const Json* signature = string_member(part, "thoughtSignature");
  if (const Json* call = part.find("functionCall")) {
    read_function_call(*call, signature, emitter, state);
    return;
  }
  const Json* text = string_member(part, "text");
  if (!text) return;
  const Json* thought = part.find("thought");
  if (thought && thought->is_bool() && thought->as_bool()) {
    emitter.reasoning_delta(text->as_string());
    if (signature) emitter.reasoning_signature(signature_object(*signature));
  } else {
    emitter.text_delta(text->as_string());
    if (signature) emitter.text_signature(signature_object(*signature));
  }
}

void read_candidate(const Json& candidate, Emitter& emitter, GeminiStreamState& state) {
  if (const Json* finish = string_member(candidate, "finishReason")) {
    state.stop = gemini_stop_reason(finish->as_string(), emitter);
    emitter.mark_end_seen();
  }
  const Json* content = candidate.find("content");
  const Json* parts = content && content->is_object() ? content->find("parts") : nullptr;
  if (!parts || !parts->is_array()) return;
  for (const Json& part : parts->as_array())
    if (part.is_object()) read_part(part, emitter, state);
}

}  // namespace

StopReason gemini_stop_reason(std::string_view finish_reason, Emitter& emitter) {
  static constexpr std::string_view kFiltered[] = {"SAFETY", "RECITATION",  "BLOCKLIST", "PROHIBITED_CONTENT",
                                                   "SPII",   "IMAGE_SAFETY"};
  if (finish_reason == "STOP") return StopReason::Stop;
  if (finish_reason == "MAX_TOKENS") return StopReason::Length;
  for (std::string_view filtered : kFiltered)
    if (finish_reason == filtered) return StopReason::ContentFilter;
  if (finish_reason == "MALFORMED_FUNCTION_CALL") emitter.add_warning("gemini returned MALFORMED_FUNCTION_CALL");
  return StopReason::Other;
}

std::expected<void, LlmError> handle_gemini_chunk(std::string_view payload, Emitter& emitter,
                                                  GeminiStreamState& state) {
  auto parsed = parse_event_data(payload, emitter);
  if (!parsed || !parsed->is_object()) return {};
  const Json& chunk = *parsed;
  if (const Json* usage = chunk.find("usageMetadata")) {
    state.usage = Usage{usage_from_json(*usage, UsageDefaults::gemini)};
  }
  if (const Json* error = chunk.find("error")) {
    // The tokens reported so far were spent all the same.
    if (state.usage) emitter.push_event(std::move(*std::exchange(state.usage, std::nullopt)));
    const Json* message = error->is_object() ? string_member(*error, "message") : nullptr;
    return std::unexpected(in_stream_error(message ? message->as_string() : payload, payload));
  }
  const Json* candidates = chunk.find("candidates");
  if (candidates && candidates->is_array() && !candidates->as_array().empty() &&
      candidates->as_array()[0].is_object()) {
    read_candidate(candidates->as_array()[0], emitter, state);
  }
  // A prompt the vendor blocked ends the answer without any candidate: filtered, not a normal stop.
  const Json* feedback = chunk.find("promptFeedback");
  if (feedback && feedback->is_object() && string_member(*feedback, "blockReason")) {
    state.stop = StopReason::ContentFilter;
    emitter.mark_end_seen();
  }
  return {};
}

}  // namespace vantro::llm::gemini
