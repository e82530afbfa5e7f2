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
// "\n\n[N bytes omitted from the middle; head and tail kept]\n\n". Neither cut splits a character: the
// head ends before a character it would split, the tail starts with it, and N counts what is left out.
// A missing file is an empty text; any other failure is the system's text.
[[nodiscard]] std::expected<std::string, std::string> read_spool_preview(const std::filesystem::path& path,
                                                                         std::uint64_t head, std::uint64_t tail);

// What the task log view shows of a task's output: the preview above with an 8 KiB head and a 24 KiB
// tail, and whether the file is longer than the two (a file whose size cannot be read counts as not).
inline constexpr std::uint64_t kExcerptHead = 8192;
inline constexpr std::uint64_t kExcerptTail = 24576;
struct OutputExcerpt {
  std::string text;
  bool truncated = false;
};
[[nodiscard]] std::expected<OutputExcerpt, std::string> task_output_excerpt(const std::filesystem::path& path);

}  // namespace vantro::task
