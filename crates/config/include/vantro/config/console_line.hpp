#pragma once
// A log line of the engine's as a program's console shows it to the person who started it in an English
// session: the engine's fixed Chinese texts in English words, and everything else in the line (the time, the
// target, the fields, the values the texts hold) as it was. The log files keep the engine's own texts.

#include <string>
#include <string_view>

namespace vantro::config {

std::string english_console_line(std::string_view line);

}  // namespace vantro::config
