#pragma once
// Absolute paths into the working folder, written as the relative paths a program form is judged by
// (working_folder_values.cpp).
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantro::policy_core {

// `args` with each word that is an absolute path at or below `cwd`, whole or after an option's '=', written
// relative to it ("." for the folder itself). None when no word is one. A path holding a ".." component is
// left as written: lexically it may climb back in where a link really leads out.
std::optional<std::vector<std::string>> relative_to_working_folder(std::span<const std::string> args,
                                                                   std::string_view cwd);

}  // namespace vantro::policy_core
