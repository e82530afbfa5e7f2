#pragma once
// Chosen paths as the page sees them (PickedFile) and attachments ready for a message
// (PreparedAttachment), with the image rule; pasted content stored under a safe, never shared name.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vantro::desktop {

struct PickedFile {
  std::string path;
  std::string name;
  bool is_image = false;
};

// Never fails and touches no file.
PickedFile picked_file_from_path(const std::filesystem::path& path);
bool is_image_path(const std::filesystem::path& path);

// {"path":…,"name":…,"isImage":…}
std::string picked_file_json(const PickedFile& file);
// {"path":…,"name":…,"isImage":…,"uploaded":null}
std::string prepared_attachment_json(const PickedFile& file);
// The same with "uploaded":{"objectId":…,"name":…,"mimeType":…,"bytes":…}, the daemon's stored object.
std::string uploaded_attachment_json(const PickedFile& file, const std::string& object_id, std::uint64_t bytes);
// By the path's extension (ASCII case ignored); "application/octet-stream" for any other.
std::string_view mime_type_of(const std::filesystem::path& path);

// Every character that is neither a Unicode letter or number nor "-", "." or "_" becomes "_", one for
// one; "pasted.bin" when nothing but "_" and "." is left.
std::string safe_paste_name(std::string_view name);

// The base64 of a paste decoded (standard alphabet, padding required), or the decoder's reason.
[[nodiscard]] std::expected<std::string, std::string> decode_paste(std::string_view text);

// Stores the bytes in `folder` (created when missing) as "<milliseconds>-<safe name>"; a name another paste
// took first gets a counter ("<milliseconds>-2-<safe name>"), so two pastes never share a file.
[[nodiscard]] std::expected<PickedFile, std::string> save_pasted_bytes(const std::filesystem::path& folder,
                                                                       std::string_view name, std::string_view bytes);

}  // namespace vantro::desktop
