#pragma once
// Decides whether an image part of the conversation may go to a model, and in what form. An image
// that cannot go is replaced by a short bracketed text; the request never fails because of one.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vantro/transcript/content_part.hpp"

namespace vantro::llm {

struct PreparedImage {
  std::string media_type;  // "image/png", "image/gif", "image/jpeg" or "image/webp"
  std::string data;        // standard base64 with padding
  bool operator==(const PreparedImage&) const = default;
};

// A prepared image, or the placeholder text to send instead; each refusal appends one warning.
// `vision` false refuses every image; an absent flag lets them through to the checks.
std::variant<PreparedImage, std::string> prepare_image(const transcript::ImagePart& image, std::optional<bool> vision,
                                                       std::vector<std::string>& warnings);

// The media type of the first known image signature of `bytes`.
std::optional<std::string_view> image_signature_type(std::string_view bytes);

}  // namespace vantro::llm
