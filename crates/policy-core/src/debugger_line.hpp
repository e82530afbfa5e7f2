#pragma once
// A gdb or lldb run of one program under batch commands that only run it and show where it stopped: no shell, no
// python, no call into the program, no file written, no other process attached.
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vantro::policy_core {

struct DebuggerRun {
  std::size_t program = 0;  // the index of the program's word; its arguments follow it
  bool core = false;        // the word after the program is its core file, only read
};

// `words` are the debugger's arguments, all literal; nothing when the line is not such a run.
std::optional<DebuggerRun> plain_debugger_run(std::span<const std::string> words, bool lldb = false);

}  // namespace vantro::policy_core
