#include "vantro/transcript/tool_display.hpp"

#include "vantro/codec/codec.hpp"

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

}  // namespace vantro::transcript
