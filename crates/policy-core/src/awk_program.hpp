#pragma once
// Whether an awk program only reads its input and prints to standard output: no command run (system, a pipe
// to or from one), no file opened for output or input, no extension loaded, no environment read. A '>' or
// '<' outside print, printf and getline is a comparison.
#include <string_view>

namespace vantro::policy_core {

bool awk_program_only_prints(std::string_view program);

}  // namespace vantro::policy_core
