#pragma once
// What copy_file and move_file share: the checks before anything changes, and a destination set aside
// (renamed beside itself) while its replacement is made, so a failure can put it back.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "vantro/tool_api/tool.hpp"

namespace vantro::file_tools {

struct Transfer {
  std::filesystem::path source;
  std::filesystem::path dest;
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

// Moves an existing destination to a hidden name beside it; put it back or drop it once the new one is in
// place. Dropping or restoring twice is harmless.
class SetAside {
 public:
  [[nodiscard]] static std::expected<SetAside, std::error_code> make(const std::filesystem::path& dest);
  SetAside(SetAside&& other) noexcept;
  SetAside& operator=(SetAside&&) = delete;
  // Restores the destination unless dropped.
  ~SetAside();
  [[nodiscard]] std::expected<void, std::error_code> drop();
  void restore();
  // Leaves both where they are (when part of the new one may be the only copy of moved files); gives the
  // hidden name.
  std::filesystem::path keep() {
    done_ = true;
    return aside_;
  }

 private:
  SetAside(std::filesystem::path dest, std::filesystem::path aside)
      : dest_(std::move(dest)), aside_(std::move(aside)) {}
  std::filesystem::path dest_;
  std::filesystem::path aside_;
  bool done_ = false;
};

// "y"/"ies" and ""/"s" endings of the reports.
inline std::string_view dir_ending(std::uint64_t n) { return n == 1 ? "y" : "ies"; }
inline std::string_view file_ending(std::uint64_t n) { return n == 1 ? "" : "s"; }

}  // namespace vantro::file_tools
