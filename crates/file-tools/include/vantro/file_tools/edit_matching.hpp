#pragma once
// The text machinery of the edit tool, pure functions of their arguments: candidate (old, new) pairs that
// survive a byte-order mark, the file's line endings and numbered-listing prefixes; the whitespace-insensitive
// search mapped back to byte ranges; the miss hint; and the unified diff of a change.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantro::file_tools {

struct EditVariant {
  std::string old_text;
  std::string new_text;
  friend bool operator==(const EditVariant&, const EditVariant&) = default;
};

// Byte range [first, second) of the searched text.
using ByteRange = std::pair<std::size_t, std::size_t>;

std::vector<EditVariant> build_edit_variants(std::string_view file_text, std::string_view old_string,
                                             std::string_view new_string);

// The text without "  12\t" prefixes when every non-empty line carries one; nothing otherwise.
std::optional<std::string> strip_line_number_prefixes(std::string_view text);

// Non-overlapping matches of the needle with all Unicode white space ignored on both sides; each range runs
// from the first to the last matched non-space character.
std::vector<ByteRange> find_ignoring_whitespace(std::string_view text, std::string_view needle);

// Non-overlapping exact occurrences, left to right.
std::vector<ByteRange> find_exact(std::string_view text, std::string_view needle);

struct EditMatchCounts {
  std::size_t exact = 0;
  std::size_t ignoring_whitespace = 0;
};
EditMatchCounts count_edit_matches(std::string_view file_text, const EditVariant& variant);

// Empty, or a sentence beginning with a space that says why old_string was not found.
std::string edit_miss_hint(std::string_view file_text, std::string_view old_string);

// Unified diff with three lines of context and a/ b/ headers naming `path`. The texts may be windows of
// two files that agree outside them, starting at a line start after `first_line` lines and ending at a
// line end (or the end): the hunk headers count those lines, and the diff is the files' own.
std::string unified_edit_diff(std::string_view old_text, std::string_view new_text, std::string_view path,
                              std::size_t first_line = 0);

}  // namespace vantro::file_tools
