#pragma once
// Where a write or an edit acts: the folder that holds the file, reached by a walk that follows no
// symbolic link, and the file's name in it. The permission decision was made on the path; between that
// decision and the write an entry of the workspace may be swapped for a link that leads elsewhere, so
// every later step (the check, the read, the replacement) goes through the held folder and never
// resolves the path again.
//
// A path inside the workspace is walked from the workspace folder, every component opened without
// following a link; a final link is followed only to a place inside the workspace, walked the same way.
// A path outside the workspace is walked along its physical form (links that exist when the call starts
// resolved), still without following a link on the walk itself.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "vantro/common/unique_fd.hpp"
#include "vantro/tool_api/tool_context.hpp"

namespace vantro::file_tools {

struct FileSpot {
  common::UniqueFd dir;
  std::string name;
  std::filesystem::path path;  // the file as walked, for messages
};

// Why a spot could not be reached, or a file at it not be used.
struct SpotError {
  std::error_code code;
  std::filesystem::path at;  // the entry the failure concerns
  bool creating = false;     // failed while making a missing folder

  bool is_trailing_slash() const;
  // The reason as the tools show it: a link on the way is named, anything else is the system's text.
  std::string reason() const;
};

// The spot of the path argument `text` (a leading "~" read by common::expand_home, relative to the
// context's cwd). Missing folders on the way are made when `create_folders`. Fails for a text that ends
// in "/" (it names a folder), for a link on the way or a final link that leads out of the workspace,
// and for whatever the walk meets.
[[nodiscard]] std::expected<FileSpot, SpotError> open_file_spot(const tool_api::ToolContext& context,
                                                                std::string_view text, bool create_folders);

// The spot of the entry `text` names itself, for a removal, a copy or a move: a final link is the entry
// (never followed), a trailing "/" or "." is dropped, and a final ".." is read physically. The folders on
// the way are walked as for open_file_spot, missing ones made when `create_folders`.
[[nodiscard]] std::expected<FileSpot, SpotError> open_entry_spot(const tool_api::ToolContext& context,
                                                                 std::string_view text, bool create_folders = false);

// A link met where the walk already stood: the same error as a link on the way.
SpotError link_error(const std::filesystem::path& at);

}  // namespace vantro::file_tools
