#pragma once
// How a reading tool opens the file or folder a path argument names. The permission decision was made on
// the path; between that decision and the read an entry of the workspace may be swapped for a link that
// leads elsewhere, so the tool opens once, judges what it opened and reads only through the descriptor.
//
// A path inside the workspace is opened beneath the workspace folder: links that stay inside are followed,
// a link or a climb that leads out fails. What was opened is judged: reached through a link, it must not
// be a store of secrets (a key, an .env file, a credentials file or folder) that the path does not name.
// A path outside the workspace is opened as the kernel resolves it, and judged the same way.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "vantro/common/unique_fd.hpp"
#include "vantro/tool_api/tool_context.hpp"

namespace vantro::tool_api {

enum class ReadKind { file, folder, any };

struct OpenedForRead {
  // O_RDONLY, non-blocking (a FIFO cannot hold the open); a folder for ReadKind::folder.
  common::UniqueFd fd;
  // resolve_tool_path of the argument: the name messages use.
  std::filesystem::path path;
};

struct ReadRefusal {
  std::error_code code;
  std::filesystem::path at;
  // Where a link led, when that is why.
  std::string led_to;

  bool left_workspace() const;
  bool reached_secret() const;
  // The system's text, or why the file that was opened may not be read.
  std::string reason() const;
};

[[nodiscard]] std::expected<OpenedForRead, ReadRefusal> open_for_reading(const ToolContext& context,
                                                                         std::string_view text, ReadKind kind);

}  // namespace vantro::tool_api
