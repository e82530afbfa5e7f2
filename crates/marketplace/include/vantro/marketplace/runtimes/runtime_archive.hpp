#pragma once
// Unpacking a managed runtime's archive into its staging folder: the whole tree (Node.js, Python), or only the
// expected executables and the shared libraries flattened into `bin` (FFmpeg, whisper.cpp). The format comes
// from the file name (".tar.gz", ".tar.xz", ".zip"). The archive's top folder is dropped; no link is ever
// created; a member whose name is absolute or climbs out, or a link pointing out of the tree, fails the unpack.
// Every file, the number of members and the total decoded are limited, so an archive cannot fill the disk
// even when no trusted digest anchors it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantro/marketplace/error.hpp"

namespace vantro::marketplace::runtimes {

struct RuntimeArchiveLimits {
  std::uint64_t max_file_bytes = std::uint64_t{256} << 20;
  std::uint64_t max_entries = 100'000;
  std::uint64_t max_total_bytes = std::uint64_t{2} << 30;
};

// Fails with "unsupported runtime archive \"<name>\"", "invalid tar entry: <e>", "invalid zip archive: <e>",
// "invalid zip entry: <e>", "unsafe relative path: <path>", "archive link <path> points outside the runtime
// folder", "runtime binary <path> exceeds the extraction limit", "runtime archive contains too many entries",
// "expanded runtime archive exceeds <n> bytes" (a skipped member of a compressed tar counts, as it is decoded
// to reach the next one; a skipped zip member is never inflated), or an Io error. What was written before a failure
// stays for the caller's staging folder to discard.
[[nodiscard]] std::expected<void, MarketplaceError> extract_runtime_archive(const std::filesystem::path& archive,
                                                                            std::string_view file_name,
                                                                            const std::filesystem::path& destination,
                                                                            const RuntimeArchiveLimits& limits = {});

// Keeps the expected executables (a trailing ".exe" ignored) and the shared libraries, in destination/bin; a
// later member of the same name overwrites an earlier one. ".tar.xz" is not accepted. Fails as above, or with
// "runtime archive is missing expected binaries: <names>".
[[nodiscard]] std::expected<void, MarketplaceError> install_runtime_binaries(const std::filesystem::path& archive,
                                                                             std::string_view file_name,
                                                                             const std::filesystem::path& destination,
                                                                             std::span<const std::string> expected,
                                                                             const RuntimeArchiveLimits& limits = {});

// whisper-cpp: whisper-cli; ffmpeg: ffmpeg and ffprobe; any other id: none.
std::vector<std::string> expected_binaries(std::string_view runtime_id);

// Ends (ASCII case ignored) in ".dll", ".dylib" or ".so", or holds ".so." anywhere.
bool is_library_file(std::string_view name);

}  // namespace vantro::marketplace::runtimes
