#pragma once
// Reads and writes shared by the file tools: the system's error text, whole-file reads that tell a missing
// file from an unreadable one, and writes at a held spot (file_spot.hpp) that never truncate the user's
// file in place.

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include <sys/stat.h>

#include "file_spot.hpp"
#include "vantro/common/unique_fd.hpp"

namespace vantro::file_tools {

// The whole of the file held open (tool_api::open_for_reading); anything but a regular file, or a failed
// read, comes back as the error.
[[nodiscard]] std::expected<std::string, std::error_code> read_whole_file(int fd);

// A file read under an exclusive advisory lock, held until this goes, so that the file tools' own
// read-modify-write cycles in several processes take turns instead of undoing each other.
struct LockedFile {
  common::UniqueFd fd;
  struct stat status {};
  std::string bytes;
};

// Locks and reads the file at the spot (never through a link: one swapped in there is refused); a file
// replaced while the lock was awaited is noticed and the new one locked instead. Fails like
// read_whole_file, or when the lock stays taken for seconds.
[[nodiscard]] std::expected<LockedFile, SpotError> read_locked(const FileSpot& spot);

// Replaces the file at the spot with the pieces, one after the other, through a temporary file in the
// held folder (fsync and rename), keeping an existing file's permission bits; a failure leaves the old
// content whole.
[[nodiscard]] std::expected<void, SpotError> replace_at(const FileSpot& spot, std::span<const std::string_view> pieces);

// replace_at, refused when the spot no longer holds the locked file as it was read (an outside writer
// changed or replaced it in between), so that change is not silently undone.
[[nodiscard]] std::expected<void, SpotError> replace_locked(const LockedFile& locked, const FileSpot& spot,
                                                            std::span<const std::string_view> pieces);

// The text of a system error as the tools show it.
inline std::string error_text(const std::error_code& code) { return code.message(); }
// errno as an error code.
std::error_code last_error();

}  // namespace vantro::file_tools
