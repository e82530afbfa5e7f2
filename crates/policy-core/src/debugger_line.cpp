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
                                               "set print pretty on",
                                               "bt all",
                                               "thread backtrace",
                                               "thread backtrace all",
                                               "thread list",
                                               "frame variable",
                                               "register read",
                                               "process status",
                                               "image list"};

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

// "info functions ^HAL_", "info line main", "info symbol 0x8000": what the symbol tables of the file say, with a
// pattern or a place made of plain characters only.
bool plain_symbol_query(std::string_view c) {
  const auto plain = [](std::string_view w) {
    return !w.empty() && w.find_first_not_of(
                             "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                             "0123456789_^$.*+?[]()|:<>~-") == std::string_view::npos;
  };
  for (std::string_view query : {"info functions", "info variables", "info types"}) {
    if (!c.starts_with(query)) continue;
    std::string_view rest = c.substr(query.size());
    while (rest.starts_with(" -q") || rest.starts_with(" -n")) rest.remove_prefix(3);
    return rest.empty() || (rest[0] == ' ' && plain(rest.substr(1)));
  }
  for (std::string_view query : {"info line ", "info address ", "info symbol "})
    if (c.starts_with(query)) return plain(c.substr(query.size()));
  return c == "info files" || c == "info sections";
}

bool debugger_word_char(char ch) {
  return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_';
}

// "*node->next", "(char *)buf", "arr[3]@4", "$pc": an expression that only reads. A call ("system(...)",
// "$_shell(...)") runs code in the program or in gdb, and an assignment changes the program.
bool debugger_shown_expression(std::string_view e) {
  if (e.empty()) return false;
  for (std::size_t k = 0; k < e.size(); ++k) {
    const char ch = e[k];
    if (ch == '$' && k + 1 < e.size() && e[k + 1] == '_') return false;
    if (ch == '(') {
      std::size_t before = k;
      while (before > 0 && e[before - 1] == ' ') --before;
      if (before > 0 && (debugger_word_char(e[before - 1]) || e[before - 1] == ')' || e[before - 1] == ']'))
        return false;
    } else if (!debugger_word_char(ch) && std::string_view(" .*&[]->:<~,@$+)").find(ch) == std::string_view::npos) {
      return false;
    }
  }
  return e.find("++") == std::string_view::npos && e.find("--") == std::string_view::npos;
}

// "print/x n", "p *p", "x/16xw $sp", "frame 2", "list parser.c:40", "info proc mappings": what the program or
// its core holds, shown.
bool debugger_shows_state(std::string_view c) {
  const std::string_view verb = c.substr(0, c.find_first_of(" /"));
  std::string_view rest = c.substr(verb.size());
  if (rest.starts_with('/')) {
    if (verb != "print" && verb != "p" && verb != "x") return false;
    const auto end = rest.find(' ');
    const std::string_view format = rest.substr(1, end == std::string_view::npos ? rest.size() : end - 1);
    if (format.empty() || !std::all_of(format.begin(), format.end(), debugger_word_char)) return false;
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  if (!rest.starts_with(' ')) return rest.empty() && (verb == "up" || verb == "down" || verb == "frame");
  rest.remove_prefix(1);
  if (verb == "print" || verb == "p" || verb == "x" || verb == "ptype" || verb == "whatis")
    return debugger_shown_expression(rest);
  if (verb == "frame" || verb == "f" || verb == "up" || verb == "down")
    return std::all_of(rest.begin(), rest.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
  if (verb == "list" || verb == "l") return debugger_shown_expression(rest);
  if (verb == "info") {
    const std::string_view what = rest.substr(0, rest.find(' '));
    return std::all_of(what.begin(), what.end(), [](char ch) { return (ch >= 'a' && ch <= 'z') || ch == '-'; }) &&
           !what.empty() && (what.size() == rest.size() || debugger_shown_expression(rest.substr(what.size() + 1)));
  }
  return false;
}

bool plain_command(std::string_view c) {
  return std::find(std::begin(kPlainCommands), std::end(kPlainCommands), c) != std::end(kPlainCommands) ||
         plain_breakpoint(c) || plain_symbol_query(c) || debugger_shows_state(c);
}

// The debugger starts the program through a shell, which reads its arguments again: a glob there only
// matches names.
bool shell_plain(std::span<const std::string> words) {
  return std::all_of(words.begin(), words.end(), [](const std::string& w) {
    return !w.empty() && w.find_first_not_of(
                             "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                             "0123456789_./=:,+@%-*?") == std::string::npos;
  });
}

// lldb -b -o CMD... [--] PROGRAM ARGS: its one-line commands, on a crash too, from the same list.
std::optional<DebuggerRun> plain_lldb_run(std::span<const std::string> words) {
  bool batch = false;
  for (std::size_t k = 0; k < words.size(); ++k) {
    const std::string_view w = words[k];
    if (w == "-b" || w == "--batch") {
      batch = true;
    } else if (w == "-o" || w == "--one-line" || w == "-k" || w == "--one-line-on-crash") {
      if (++k >= words.size() || !plain_command(words[k])) return std::nullopt;
    } else if (w == "-x" || w == "--no-lldbinit") {
      continue;
    } else if (w == "--") {
      if (k + 1 >= words.size() || !batch || !shell_plain(words.subspan(k + 2))) return std::nullopt;
      return DebuggerRun{k + 1};
    } else if (w.starts_with("-")) {
      return std::nullopt;
    } else {
      // Without "--" a second operand is a core file.
      if (!batch || k + 1 != words.size()) return std::nullopt;
      return DebuggerRun{k};
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<DebuggerRun> plain_debugger_run(std::span<const std::string> words, bool lldb) {
  if (lldb) return plain_lldb_run(words);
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
      if (!shell_plain(words.subspan(k + 2))) return std::nullopt;
      return DebuggerRun{k + 1};
    } else if (effects::in_list("-q -quiet --quiet -nx --nx -nh --nh -return-child-result --return-child-result", w)) {
      continue;
    } else if (w.starts_with("-")) {
      return std::nullopt;
    } else {
      // Without --args a second operand is a core file, or a process to attach to when it is a number.
      const bool core = k + 2 == words.size() && !std::all_of(words[k + 1].begin(), words[k + 1].end(),
                                                              [](char ch) { return ch >= '0' && ch <= '9'; });
      if (!batch || (k + 1 != words.size() && !core)) return std::nullopt;
      return DebuggerRun{k, core};
    }
  }
  return std::nullopt;
}

}  // namespace vantro::policy_core
