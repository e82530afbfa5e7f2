#pragma once
// What copy_file and move_file share: the checks before anything changes, the held folders of the source
// and the destination (file_spot.hpp), and a destination set aside (renamed beside itself) while its
// replacement is made, so a failure can put it back.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "file_spot.hpp"
#include "transfer_at.hpp"
#include "vantro/tool_api/tool.hpp"

namespace vantro::file_tools {

struct Transfer {
  // Both as resolved, for messages.
  std::filesystem::path source;
  std::filesystem::path dest;
  // The folder holding the source entry, reached without following a link; the source is its entry `name`.
  FileSpot from;
  // The same for the destination, when its folder existed at the check (else see reach_dest).
  std::optional<FileSpot> to;
  std::string to_text;  // `to` as given
  bool source_is_dir = false;
  // The destination exists and overwrite was given.
  bool replace = false;
  // The destination is the source under another spelling (a case-folding volume) or another hard link.
  bool same_file = false;
};

// `verb` is "copy" or "move". An output ends the call; a tool error is a malformed call.
std::variant<Transfer, tool_api::ToolOutput, tool_api::ToolError> prepare_transfer(const tool_api::ToolContext& context,
                                                                                   std::string_view arguments,
                                                                                   std::string_view verb);

// The destination's held folder, its missing folders made on the way (walked as open_entry_spot walks).
[[nodiscard]] std::expected<const FileSpot*, SpotError> reach_dest(const tool_api::ToolContext& context, Transfer& t);

// The text of a tree operation's failure at `at` below `root`: a link met on the way is named.
std::string tree_failure_text(const std::filesystem::path& root, const TreeFailure& failure);

// Moves an existing destination to a hidden name beside it in its held folder; put it back or drop it
// once the new one is in place. Dropping or restoring twice is harmless.
class SetAside {
 public:
  [[nodiscard]] static std::expected<SetAside, std::error_code> make(const FileSpot& dest);
  SetAside(SetAside&& other) noexcept;
  SetAside& operator=(SetAside&&) = delete;
  // Restores the destination unless dropped.
  ~SetAside();
  [[nodiscard]] std::error_code drop();
  void restore();
  // Leaves both where they are (when part of the new one may be the only copy of moved files); gives the
  // hidden name.
  std::filesystem::path keep() {
    done_ = true;
    return shown_.parent_path() / aside_;
  }

 private:
  SetAside(common::UniqueFd dir, std::string name, std::string aside, std::filesystem::path shown)
      : dir_(std::move(dir)), name_(std::move(name)), aside_(std::move(aside)), shown_(std::move(shown)) {}
  common::UniqueFd dir_;
  std::string name_;
  std::string aside_;
  std::filesystem::path shown_;
  bool done_ = false;
};

// "y"/"ies" and ""/"s" endings of the reports.
inline std::string_view dir_ending(std::uint64_t n) { return n == 1 ? "y" : "ies"; }
inline std::string_view file_ending(std::uint64_t n) { return n == 1 ? "" : "s"; }

}  // namespace vantro::file_tools
