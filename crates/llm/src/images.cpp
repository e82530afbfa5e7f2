#include "vantro/llm/images.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "vantro/common/ascii.hpp"
#include "vantro/common/base64.hpp"
#include "limits.hpp"

namespace vantro::llm {
namespace {

constexpr std::array<std::string_view, 4> kTypes = {"image/png", "image/gif", "image/jpeg", "image/webp"};

std::string refuse(std::vector<std::string>& warnings, std::string note, std::string placeholder) {
  warnings.push_back(std::move(note));
  return placeholder;
}

}  // namespace

std::optional<std::string_view> image_signature_type(std::string_view bytes) {
  if (bytes.starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8))) return "image/png";
  if (bytes.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
  if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return "image/gif";
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") return "image/webp";
  return std::nullopt;
}

std::variant<PreparedImage, std::string> prepare_image(const transcript::ImagePart& image, std::optional<bool> vision,
                                                       std::vector<std::string>& warnings) {
  if (vision == false) {
    return refuse(warnings, "image dropped: the target model declares no vision capability",
                  "[image omitted: this model cannot read images — tell the user to switch models]");
  }
  if (const auto* path = std::get_if<transcript::image_source::Path>(&image.source)) {
    return refuse(warnings, "unresolved image path reached the wire: " + path->path,
                  "[image omitted: " + path->path + "]");
  }
  const std::string declared = common::ascii_lower(common::trim_ascii_white_space(image.mime_type));
  if (std::find(kTypes.begin(), kTypes.end(), declared) == kTypes.end()) {
    return refuse(warnings, "image dropped: unsupported media type " + declared,
                  "[image omitted: " + declared + " is not a supported image format]");
  }
  std::string_view text = std::get<transcript::image_source::Base64>(image.source).data;
  if (text.size() >= 5 && text.starts_with("data:")) {
    const std::size_t comma = text.find(',');
    if (comma == std::string_view::npos) {
      return refuse(warnings, "image dropped: malformed data URL", "[image omitted: malformed image data]");
    }
    const std::string_view header = text.substr(5, comma - 5);
    const std::string header_type = common::ascii_lower(header.substr(0, header.find(';')));
    if (!header_type.empty() && header_type != declared) {
      return refuse(warnings,
                    fmt::format("image dropped: data URL type {} contradicts media type {}", header_type, declared),
                    "[image omitted: inconsistent image metadata]");
    }
    text.remove_prefix(comma + 1);
  }
  if (text.size() > kMaxImageBase64Bytes) {
    return refuse(warnings, fmt::format("image dropped: {} encoded bytes exceeds the limit", text.size()),
                  "[image omitted: file is too large]");
  }
  const auto bytes = common::base64_decode(text);
  if (!bytes) {
    return refuse(warnings, "image dropped: payload is not valid base64", "[image omitted: image data is corrupted]");
  }
  if (bytes->empty()) {
    return refuse(warnings, "image dropped: payload decodes to zero bytes", "[image omitted: image file is empty]");
  }
  if (bytes->size() > kMaxImageBytes) {
    return refuse(warnings, fmt::format("image dropped: {} decoded bytes exceeds the limit", bytes->size()),
                  "[image omitted: file is too large]");
  }
  const auto found = image_signature_type(*bytes);
  if (!found) {
    return refuse(warnings, "image dropped: decoded bytes have no supported image signature",
                  "[image omitted: image data is corrupted]");
  }
  if (*found != declared) {
    return refuse(warnings, fmt::format("image dropped: payload is {}, metadata declares {}", *found, declared),
                  "[image omitted: inconsistent image metadata]");
  }
  return PreparedImage{declared, common::base64_encode(*bytes)};
}

}  // namespace vantro::llm
