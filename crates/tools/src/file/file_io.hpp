#pragma once
// Reads and writes shared by the file tools: the system's error text, whole-file reads that tell a missing
// file from an unreadable one, and writes that never truncate the user's file in place.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace vantro::tools::file {

// The whole file; "not found" and every other failure alike come back as the error.
[[nodiscard]] std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path);

// Replaces the file through a temporary file in its folder, fsync and rename, keeping an existing file's
// permission bits; a failure leaves the old content whole.
[[nodiscard]] std::expected<void, std::error_code> replace_file(const std::filesystem::path& path,
                                                                std::string_view bytes);

// The text of a system error as the tools show it.
inline std::string error_text(const std::error_code& code) { return code.message(); }

}  // namespace vantro::tools::file
