#pragma once
// Reading a process task's spool file (its output, byte for byte) for previews: the whole file while it
// fits, else its head and tail around a note of how much was left out.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace vantro::task {

// The spool as text (each ill-formed UTF-8 sequence replaced by U+FFFD). A file larger than head + tail
// bytes gives its first `head` and last `tail` bytes, each decoded on its own, joined by
// "\n\n[N bytes omitted from the middle; head and tail kept]\n\n". A missing file is an empty text; any
// other failure is the system's text.
[[nodiscard]] std::expected<std::string, std::string> read_spool_preview(const std::filesystem::path& path,
                                                                         std::uint64_t head, std::uint64_t tail);

}  // namespace vantro::task
