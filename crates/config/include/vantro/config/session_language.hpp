#pragma once
// The language the user's session names (the first of LC_ALL, LC_MESSAGES and LANG that is set), as the
// window first speaks it: Chinese for a Chinese locale and when none is named (C, POSIX or nothing),
// English for any other. What the program writes for a person outside the page follows it.

namespace vantro::config {

bool session_speaks_english();

}  // namespace vantro::config
