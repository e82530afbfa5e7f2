#pragma once
// A configuration note of the engine's as a program prints it for the person who started it: in English
// words for an English session (the starter notes it knows, any other note as the engine gave it), the
// program's own Chinese otherwise.

#include <string>
#include <string_view>

namespace vantro::config {

std::string console_note(std::string_view warning, bool english);

}  // namespace vantro::config
