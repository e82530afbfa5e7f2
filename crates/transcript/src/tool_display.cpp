#include "vantro/transcript/tool_display.hpp"

#include "vantro/codec/codec.hpp"
#include "vantro/codec/writer.hpp"

namespace vantro::transcript {

ToolStatus tool_status_of(ToolOutcome outcome) {
  switch (outcome) {
    case ToolOutcome::Ok: return ToolStatus::Completed;
    case ToolOutcome::Failed: return ToolStatus::Error;
    case ToolOutcome::Refused: return ToolStatus::Denied;
    case ToolOutcome::TimedOut: return ToolStatus::Timeout;
    case ToolOutcome::PrecheckFailed: return ToolStatus::PrecheckFailed;
    case ToolOutcome::Cancelled: return ToolStatus::Cancelled;
  }
  return ToolStatus::Error;
}

codec::JsonDocument tool_status_to_json(ToolStatus status) { return codec::JsonDocument(codec::name_of(status)); }

std::expected<ToolDisplay, codec::RecordReadError> ToolDisplay::deserialize(const codec::JsonDocument& card) {
  return codec::read_document<ToolDisplay>(card);
}

codec::JsonDocument ToolDisplay::serialize(std::span<const ToolDisplay> cards) {
  codec::JsonDocument out = codec::JsonDocument::array();
  for (const ToolDisplay& card : cards) out.push_back(codec::to_document(card));
  return out;
}

codec::JsonDocument string_list_to_json(std::span<const std::string> texts) {
  codec::JsonDocument out = codec::JsonDocument::array();
  for (const std::string& text : texts) out.push_back(codec::JsonDocument(text));
  return out;
}

codec::JsonDocument tool_result_display(ToolOutcome outcome, std::span<const ToolDisplay> cards,
                                        std::uint64_t duration_ms) {
  codec::JsonDocument display = codec::JsonDocument::object();
  display["status"] = tool_status_to_json(tool_status_of(outcome));
  display["cards"] = ToolDisplay::serialize(cards);
  display["duration_ms"] = codec::JsonDocument(static_cast<unsigned long long>(duration_ms));
  return display;
}

std::string tool_result_display_json(ToolOutcome outcome, std::span<const ToolDisplay> cards,
                                     std::uint64_t duration_ms) {
  std::string out;
  codec::JsonWriter w(out);
  w.begin_object();
  w.key("status");
  w.string(codec::name_of(tool_status_of(outcome)));
  w.key("cards");
  w.begin_array();
  for (const ToolDisplay& card : cards) w.raw(codec::write_json(card));
  w.end_array();
  w.key("duration_ms");
  w.unsigned_int(duration_ms);
  w.end_object();
  return out;
}

}  // namespace vantro::transcript
