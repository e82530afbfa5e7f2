#pragma once
// The cheap change measure that write_file and edit report: lines outside the common head and tail.

#include <cstdint>
#include <optional>
#include <string_view>

namespace vantro::file_tools {

struct LineCounts {
  std::uint32_t added = 0;
  std::uint32_t removed = 0;
  friend bool operator==(const LineCounts&, const LineCounts&) = default;
};

// Lines end at "\n" (one "\r" before it dropped); a missing old text has no lines. Lines between the first
// and the last differing line all count as removed and added.
LineCounts count_changed_lines(std::optional<std::string_view> old_text, std::string_view new_text);

}  // namespace vantro::file_tools
