// Picked files and prepared attachments: names, the image rule and their JSON forms.
#include "vantro/desktop/attachments.hpp"

#include <array>

#include "vantro/common/ascii.hpp"
#include "vantro/desktop/invocation.hpp"

namespace vantro::desktop {

bool is_image_path(const std::filesystem::path& path) {
  const auto name = path.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  const std::string extension = common::ascii_lower(std::string_view(name).substr(dot + 1));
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

std::string picked_file_json(const PickedFile& file) {
  std::string out = "{\"path\":" + json_string(file.path) + ",\"name\":" + json_string(file.name) + ",\"isImage\":";
  out.append(file.is_image ? "true" : "false").append("}");
  return out;
}

std::string prepared_attachment_json(const PickedFile& file) {
  std::string out = picked_file_json(file);
  out.pop_back();
  out.append(",\"uploaded\":null}");
  return out;
}

}  // namespace vantro::desktop
