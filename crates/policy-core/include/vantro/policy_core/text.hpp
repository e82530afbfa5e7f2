#pragma once
// Small text helpers shared by the analysers.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantro/common/utf8.hpp"

namespace vantro::policy_core {

using common::first_chars;
// A path inside (or at) a folder named .git, in any repository and with either separator: its config
// and hooks name programs that a later, harmless-looking git command runs.
bool in_git_folder(std::string_view path);
// Full Unicode lower-casing; invalid UTF-8 falls back to ASCII lower-casing.
std::string unicode_lower(std::string_view text);
std::string join(const std::vector<std::string>& parts, std::string_view sep);
bool is_ascii_alpha(char c);
bool is_ascii_digit(char c);
bool is_ascii_alnum(char c);
// NAME of a NAME=value word: an ASCII letter or '_' first, then letters, digits or '_'.
bool is_variable_name(std::string_view name);
// A long option word ("--name" or "--name=value") that names `full` ("--full-name") written out or shortened
// to a beginning of at least two letters, as getopt_long and its kind accept a unique abbreviation.
bool long_option_names(std::string_view word, std::string_view full);
// The text of the file at `path` when it opens and holds at most `max_bytes`; none otherwise. Project files read at
// judgement are small, and a large one is not read through.
std::optional<std::string> read_text_up_to(const std::string& path, std::size_t max_bytes);

}  // namespace vantro::policy_core
