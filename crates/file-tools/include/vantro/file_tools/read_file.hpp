#pragma once
// The MIME table of read_file's file card.

#include <optional>
#include <string_view>

namespace vantro::file_tools {

// By the extension of the path's last component, compared in ASCII lower case; nothing when not in the table.
std::optional<std::string_view> text_mime_for_path(std::string_view path);

}  // namespace vantro::file_tools
