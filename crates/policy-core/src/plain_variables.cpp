// Variables a command may print without a question: named as the environment names its variables, named like
// no secret, and given no value anywhere in the line (an assignment, an export, a read or a loop could carry a
// secret's value into them).
#include "plain_variables.hpp"

#include <algorithm>
#include <string>

#include "effect_words.hpp"
#include "vantro/common/ascii.hpp"
#include "vantro/policy_core/environment_names.hpp"

namespace vantro::policy_core {
namespace {

bool name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// The word before `at`, skipping blanks.
std::string_view word_before(std::string_view line, std::size_t at) {
  std::size_t end = at;
  while (end > 0 && (line[end - 1] == ' ' || line[end - 1] == '\t')) --end;
  std::size_t start = end;
  while (start > 0 && line[start - 1] != ' ' && line[start - 1] != '\t' && line[start - 1] != ';' &&
         line[start - 1] != '\n' && line[start - 1] != '&' && line[start - 1] != '|' && line[start - 1] != '(')
    --start;
  return line.substr(start, end - start);
}

}  // namespace

bool environment_style_name(std::string_view name) {
  return !name.empty() && (name[0] < '0' || name[0] > '9') && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

bool set_in_line(std::string_view line, std::string_view name) {
  for (std::size_t at = line.find(name); at != std::string_view::npos; at = line.find(name, at + 1)) {
    const std::size_t end = at + name.size();
    if ((at > 0 && name_char(line[at - 1])) || (end < line.size() && name_char(line[end]))) continue;
    if (at > 0 && line[at - 1] == '$') continue;
    if (at > 1 && line[at - 1] == '{' && line[at - 2] == '$') {
      // ${NAME}, an element ${NAME[0]} and their cuts ${NAME%x}, ${NAME#x} read it; ${NAME=x} and ${NAME:=x} give it
      // a value, and ${NAME:?x} ends the shell.
      std::size_t after = end;
      if (after < line.size() && line[after] == '[' && line.find(']', after) != std::string_view::npos)
        after = line.find(']', after) + 1;
      if (after < line.size() && (line[after] == '}' || line[after] == '%' || line[after] == '#')) continue;
      // ${NAME:-x}, ${NAME-x} and ${NAME:+x} show a word in its place.
      if (after < line.size() && line[after] == ':') ++after;
      if (after < line.size() && (line[after] == '-' || line[after] == '+')) continue;
      return true;
    }
    if (end < line.size() && (line[end] == '=' || line[end] == '+' || line[end] == '[')) return true;
    if (effects::in_list("read export declare typeset local readonly for select mapfile readarray getopts -v -n -a "
                         "-p -r -x -g",
                         word_before(line, at)))
      return true;
  }
  return false;
}

bool set_only_by_substitution(std::string_view line, std::string_view name) {
  bool set = false;
  for (std::size_t at = line.find(name); at != std::string_view::npos; at = line.find(name, at + 1)) {
    const std::size_t end = at + name.size();
    if ((at > 0 && name_char(line[at - 1])) || (end < line.size() && name_char(line[end]))) continue;
    if (at > 0 && line[at - 1] == '$') continue;
    if (at > 1 && line[at - 1] == '{' && line[at - 2] == '$' && end < line.size() && line[end] == '}') continue;
    // NAME=$(...) or NAME="$(...)" as a word of its own; anything else that names it may give it another value.
    const bool word_start = at == 0 || std::string_view(" \t\n;&|(").find(line[at - 1]) != std::string_view::npos;
    const bool quoted = line.substr(end, 4) == "=\"$(";
    if (!word_start || (line.substr(end, 3) != "=$(" && !quoted)) return false;
    std::size_t k = end + (quoted ? 4 : 3);
    int depth = 1;
    for (; k < line.size() && depth > 0; ++k) depth += line[k] == '(' ? 1 : line[k] == ')' ? -1 : 0;
    if (depth > 0) return false;
    if (quoted && (k >= line.size() || line[k++] != '"')) return false;
    if (k < line.size() && std::string_view(" \t\n;&|)").find(line[k]) == std::string_view::npos) return false;
    set = true;
  }
  return set;
}

bool plain_name_prefix(std::string_view upper) {
  if (upper.empty() || effects::secret_name(upper)) return false;
  for (std::string_view bare : {"PATH", "LC_ALL", "TERM", "SHELL", "EDITOR", "VISUAL", "PAGER", "DISPLAY", "XDG"})
    if (upper == bare) return true;
  // The name before the ending is a word of its own: "_DIR" is inside LDAP_DIRECTORY_PASSWORD.
  for (std::string_view end : {"HOME", "PATH", "ROOT", "DIR", "VERSION"})
    if (upper.size() > end.size() && upper.ends_with(end) &&
        std::any_of(upper.begin(), upper.end() - static_cast<std::ptrdiff_t>(end.size()),
                    [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }))
      return true;
  return false;
}

bool plain_names_with_prefix(std::string_view prefix, bool any_case, std::string_view line) {
  if (prefix.empty()) return false;
  const auto begins = [&](std::string_view name) {
    return name.size() >= prefix.size() &&
           (any_case ? common::ascii_iequals(name.substr(0, prefix.size()), prefix) : name.starts_with(prefix));
  };
  for (const std::string& name : *environment_names())
    if (begins(name) && effects::secret_name(name)) return false;
  for (std::size_t k = 0; k < line.size();) {
    std::size_t end = k;
    while (end < line.size() && name_char(line[end])) ++end;
    if (end == k) {
      ++k;
      continue;
    }
    const std::string_view word = line.substr(k, end - k);
    if (begins(word) && effects::secret_name(word)) return false;
    k = end;
  }
  return true;
}

bool shell_status(std::string_view param) {
  if (param == "?" || param == "#" || param == "$" || param == "!") return true;
  if (param.starts_with('#')) param.remove_prefix(1);
  if (!param.starts_with("PIPESTATUS")) return false;
  const std::string_view index = param.substr(10);
  if (index.empty() || index == "[@]" || index == "[*]") return true;
  return index.size() > 2 && index.front() == '[' && index.back() == ']' &&
         index.substr(1, index.size() - 2).find_first_not_of("0123456789") == std::string_view::npos;
}

bool plain_variable(std::string_view line, std::string_view name) {
  return environment_style_name(name) && !effects::secret_name(name) && !set_in_line(line, name);
}

}  // namespace vantro::policy_core
