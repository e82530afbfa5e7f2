#include "vantro/transcript/interaction.hpp"

#include "vantro/codec/codec.hpp"

namespace vantro::transcript {

std::expected<InteractionBody, codec::RecordReadError> InteractionBody::deserialize(const codec::JsonDocument& value) {
  return codec::read_document<InteractionBody>(value);
}
codec::JsonDocument InteractionBody::serialize() const { return codec::to_document(*this); }

std::expected<InteractionDecision, codec::RecordReadError> InteractionDecision::deserialize(
    const codec::JsonDocument& value) {
  return codec::read_document<InteractionDecision>(value);
}
codec::JsonDocument InteractionDecision::serialize() const { return codec::to_document(*this); }

}  // namespace vantro::transcript
