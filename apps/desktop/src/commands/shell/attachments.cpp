// Picked files and prepared attachments: names, the image rule and their JSON forms.
#include "vantro/desktop/attachments.hpp"

#include <array>
#include <optional>
#include <utility>

#include "vantro/codec/document.hpp"
#include "vantro/codec/writer.hpp"
#include "vantro/common/ascii.hpp"
#include "vantro/desktop/invocation.hpp"

namespace vantro::desktop {

namespace {

// The text after the last dot of the last component, lower-cased; none for ".env" or no dot.
std::optional<std::string> extension_of(const std::filesystem::path& path) {
  const auto name = path.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return common::ascii_lower(std::string_view(name).substr(dot + 1));
}

codec::JsonDocument picked_file_document(const PickedFile& file) {
  return codec::JsonDocument::object({{"path", file.path}, {"name", file.name}, {"isImage", file.is_image}});
}

}  // namespace

std::string_view mime_type_of(const std::filesystem::path& path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"txt", "text/plain"},        {"csv", "text/plain"},      {"log", "text/plain"},  {"md", "text/plain"},
      {"json", "application/json"}, {"pdf", "application/pdf"}, {"png", "image/png"},   {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},       {"gif", "image/gif"},       {"webp", "image/webp"}, {"bmp", "image/bmp"},
      {"mp3", "audio/mpeg"},        {"wav", "audio/wav"},       {"m4a", "audio/mp4"},   {"mp4", "video/mp4"},
      {"mov", "video/quicktime"},   {"webm", "video/webm"}};
  const auto extension = extension_of(path);
  if (extension) {
    for (const auto& [known, type] : kTypes)
      if (*extension == known) return type;
  }
  return "application/octet-stream";
}

bool is_image_path(const std::filesystem::path& path) {
  const auto found = extension_of(path);
  if (!found) return false;
  const std::string& extension = *found;
  static constexpr std::array<std::string_view, 6> kImages{"png", "jpg", "jpeg", "gif", "webp", "bmp"};
  for (const auto image : kImages) {
    if (extension == image) return true;
  }
  return false;
}

PickedFile picked_file_from_path(const std::filesystem::path& path) {
  PickedFile file;
  file.path = path.string();
  auto name = path.filename();
  if (!name.empty() && name != "..") file.name = name.string();
  file.is_image = is_image_path(path);
  return file;
}

std::string picked_file_json(const PickedFile& file) { return codec::to_json(picked_file_document(file)); }

std::string prepared_attachment_json(const PickedFile& file) {
  auto out = picked_file_document(file);
  out.insert_or_assign("uploaded", nullptr);
  return codec::to_json(out);
}

std::string uploaded_attachment_json(const PickedFile& file, const std::string& object_id, std::uint64_t bytes) {
  auto out = picked_file_document(file);
  out.insert_or_assign("uploaded", codec::JsonDocument::object({{"objectId", object_id},
                                                                {"name", file.name},
                                                                {"mimeType", mime_type_of(file.path)},
                                                                {"bytes", static_cast<unsigned long long>(bytes)}}));
  return codec::to_json(out);
}

}  // namespace vantro::desktop
