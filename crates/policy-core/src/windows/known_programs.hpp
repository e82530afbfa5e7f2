#pragma once
// The programs and cmdlets cmd and PowerShell run that are known to stay read-only or inside the workspace
// (known_programs.cpp). Windows shells run unconfined, so any other program asks.
#include <cstdint>
#include <string_view>

#include "vantro/policy_core/operation.hpp"

namespace vantro::policy_core::windows {

enum class WindowsShell : std::uint8_t { cmd, powershell };

// Whether `exec` is such a form in `shell`. `exec.head` is the name in lower case without ".exe" or ".com",
// `exec.args[0]` the command word as written: a word with a folder names a file, which the script rules judge,
// so it is known as a POSIX path is (gradlew and mvnw with their tools' forms). A name not plain ASCII never is.
bool known_windows_form(const Exec& exec, WindowsShell shell);
// Whether `word` is one of the switches the program `program` (lower case, no ending) is known to take
// ("/s" of findstr): a switch, where PowerShell would read a rooted path.
bool native_switch(std::string_view program, std::string_view word);

// sort's /o (/output) writes the file named next, which the analysers then judge as a write.
bool names_sort_output(std::string_view program, std::string_view word);

// Whether `name` (lower case) is a command any Windows form here knows by that name.
bool has_windows_form(std::string_view name);

// A tool judged by its POSIX form (npm, cargo, dotnet, ...); `name` in lower case, without an ending.
bool cross_platform_tool(std::string_view name);

}  // namespace vantro::policy_core::windows
