#include "vantro/transcript/content_part.hpp"
#include "vantro/codec/codec.hpp"
#include "vantro/transcript/message_part.hpp"
#include "vantro/transcript/task_update_part.hpp"

namespace vantro::transcript {

std::expected<ContentPart, codec::RecordReadError> ContentPart::deserialize(const codec::JsonDocument& value) {
  return codec::read_document<ContentPart>(value);
}
codec::JsonDocument ContentPart::serialize() const { return codec::to_document(*this); }

std::expected<MessagePart, codec::RecordReadError> MessagePart::deserialize(const codec::JsonDocument& value) {
  return codec::read_document<MessagePart>(value);
}
codec::JsonDocument MessagePart::serialize() const { return codec::to_document(*this); }

std::expected<TaskUpdatePart, codec::RecordReadError> TaskUpdatePart::deserialize(const codec::JsonDocument& value) {
  return codec::read_document<TaskUpdatePart>(value);
}
codec::JsonDocument TaskUpdatePart::serialize() const { return codec::to_document(*this); }

}  // namespace vantro::transcript
