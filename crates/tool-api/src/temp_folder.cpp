// The temporary folder of one call.

#include "vantro/tool_api/temp_folder.hpp"

#include <stdlib.h>

#include <cerrno>
#include <string>

namespace vantro::tool_api {

std::expected<TempFolder, ToolError> TempFolder::create(std::string_view prefix) {
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) return std::unexpected(ToolError::io(ec));
  std::string pattern = (base / (std::string(prefix) + "-XXXXXX")).native();
  if (::mkdtemp(pattern.data()) == nullptr)
    return std::unexpected(ToolError::io_errno(errno, "create a temporary folder in " + base.string()));
  return TempFolder(pattern);
}

TempFolder::~TempFolder() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace vantro::tool_api
