#pragma once
// One message of the conversation sent to a model.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vantro/transcript/content_part.hpp"

namespace vantro::transcript {

enum class Speaker : std::uint8_t { User, Model };

// Which provider and model produced a model message.
struct Source {
  std::string provider_id;
  std::string model_id;
  bool operator==(const Source&) const = default;
};

struct ChatMessage {
  Speaker speaker = Speaker::User;
  std::vector<ContentPart> parts;
  std::optional<Source> source;
  friend bool operator==(const ChatMessage&, const ChatMessage&) = default;
};

}  // namespace vantro::transcript
