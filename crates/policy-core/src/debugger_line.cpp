// gdb's commands pass their words to a shell (shell, !, run with arguments or redirections), to python, or
// into the program itself (print and call run its functions): only commands that start it, step it and show
// its state are plain, each word for word.
#include "debugger_line.hpp"

#include <algorithm>
#include <string_view>

#include "effect_words.hpp"

namespace vantro::policy_core {
namespace {

constexpr std::string_view kPlainCommands[] = {"run",
                                               "r",
                                               "start",
                                               "continue",
                                               "c",
                                               "next",
                                               "n",
                                               "step",
                                               "s",
                                               "finish",
                                               "kill",
                                               "quit",
                                               "q",
                                               "bt",
                                               "bt full",
                                               "backtrace",
                                               "backtrace full",
                                               "where",
                                               "thread apply all bt",
                                               "thread apply all bt full",
                                               "thread apply all backtrace",
                                               "thread apply all backtrace full",
                                               "info registers",
                                               "info threads",
                                               "info sharedlibrary",
                                               "info frame",
                                               "info locals",
                                               "info args",
                                               "list",
                                               "disassemble",
                                               "set pagination off",
                                               "set confirm off",
                                               "set print pretty on"};

// "break parser.c:42", "b main": one place, with no condition.
bool plain_breakpoint(std::string_view c) {
  const auto blank = c.find(' ');
  if (blank == std::string_view::npos || (c.substr(0, blank) != "break" && c.substr(0, blank) != "b")) return false;
  const std::string_view where = c.substr(blank + 1);
  return !where.empty() && std::all_of(where.begin(), where.end(), [](char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' || ch == ':' ||
           ch == '.';
  });
}

bool plain_command(std::string_view c) {
  return std::find(std::begin(kPlainCommands), std::end(kPlainCommands), c) != std::end(kPlainCommands) ||
         plain_breakpoint(c);
}

}  // namespace

std::optional<DebuggerRun> plain_debugger_run(std::span<const std::string> words) {
  bool batch = false;
  for (std::size_t k = 0; k < words.size(); ++k) {
    const std::string_view w = words[k];
    if (w == "-batch" || w == "--batch") {
      batch = true;
    } else if (w == "-ex" || w == "--ex" || w == "-eval-command" || w == "--eval-command") {
      if (++k >= words.size() || !plain_command(words[k])) return std::nullopt;
    } else if (w.starts_with("--eval-command=") || w.starts_with("-eval-command=")) {
      if (!plain_command(w.substr(w.find('=') + 1))) return std::nullopt;
    } else if (w == "--args") {
      // The program and its arguments, which run subjects to the program's own judgement.
      if (k + 1 >= words.size() || !batch) return std::nullopt;
      // gdb starts the program through a shell, which reads its arguments again.
      for (std::size_t a = k + 2; a < words.size(); ++a)
        if (words[a].empty() || words[a].find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                           "0123456789_./=:,+@%-") != std::string::npos)
          return std::nullopt;
      return DebuggerRun{k + 1};
    } else if (effects::in_list("-q -quiet --quiet -nx --nx -nh --nh -return-child-result --return-child-result", w)) {
      continue;
    } else if (w.starts_with("-")) {
      return std::nullopt;
    } else {
      // Without --args a second operand is a core file or a process to attach to.
      if (!batch || k + 1 != words.size()) return std::nullopt;
      return DebuggerRun{k};
    }
  }
  return std::nullopt;
}

}  // namespace vantro::policy_core
