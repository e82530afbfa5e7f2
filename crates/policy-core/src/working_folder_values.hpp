#pragma once
// Absolute paths into the working folder, written as the relative paths a program form is judged by
// (working_folder_values.cpp).
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantro::policy_core {

// Writes each word of `args` after the first that is an absolute path at or below `cwd`, whole or after an option's
// '=', relative to it ("." for the folder itself), and returns the words it replaced with their places, to be put
// back. A path holding a ".." component is left as written: lexically it may climb back in where a link leads out.
std::vector<std::pair<std::size_t, std::string>> make_relative_to_working_folder(std::vector<std::string>& args,
                                                                                 std::string_view cwd);

}  // namespace vantro::policy_core
