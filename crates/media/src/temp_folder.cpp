// The temporary folder of one media call.

#include "temp_folder.hpp"

#include <stdlib.h>

#include <cerrno>
#include <string>

namespace vantro::media {

std::expected<TempFolder, tool_api::ToolError> TempFolder::create() {
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) return std::unexpected(tool_api::ToolError::io(ec));
  std::string pattern = (base / "vantro-media-XXXXXX").native();
  if (::mkdtemp(pattern.data()) == nullptr)
    return std::unexpected(tool_api::ToolError::io_errno(errno, "create a temporary folder in " + base.string()));
  return TempFolder(pattern);
}

TempFolder::~TempFolder() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace vantro::media
