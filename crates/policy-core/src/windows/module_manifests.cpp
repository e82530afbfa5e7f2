// Module manifests are PowerShell's data language, and a script module's top level runs on import: both are read
// strictly, so that a text the reader cannot follow asks.
#include "module_manifests.hpp"

#include <algorithm>
#include <string>
#include <string_view>

#include "vantro/common/ascii.hpp"
#include "vantro/policy_core/text.hpp"

namespace vantro::policy_core::windows {
namespace {

// Keys that only describe: no ScriptsToProcess, NestedModules, RequiredModules, RequiredAssemblies,
// TypesToProcess, FormatsToProcess, ModuleList or DefaultCommandPrefix.
constexpr std::string_view kDescriptiveKeys[] = {"rootmodule",
                                                 "moduletoprocess",
                                                 "moduleversion",
                                                 "guid",
                                                 "author",
                                                 "companyname",
                                                 "copyright",
                                                 "description",
                                                 "powershellversion",
                                                 "powershellhostname",
                                                 "powershellhostversion",
                                                 "dotnetframeworkversion",
                                                 "clrversion",
                                                 "processorarchitecture",
                                                 "compatiblepseditions",
                                                 "functionstoexport",
                                                 "cmdletstoexport",
                                                 "variablestoexport",
                                                 "aliasestoexport",
                                                 "dscresourcestoexport",
                                                 "filelist",
                                                 "privatedata",
                                                 "helpinfouri"};

bool word_char(char c) { return is_ascii_alnum(c) || c == '_' || c == '-'; }

// Skips blanks, newlines and comments from `at`; false on a comment not closed.
bool skip_blanks(std::string_view t, std::size_t& at) {
  while (at < t.size()) {
    const char c = t[at];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++at;
    } else if (t.compare(at, 2, "<#") == 0) {
      const std::size_t end = t.find("#>", at + 2);
      if (end == std::string_view::npos) return false;
      at = end + 2;
    } else if (c == '#') {
      at = std::min(t.find('\n', at), t.size());
    } else {
      return true;
    }
  }
  return true;
}

// A quoted text at `at`, moved past: single quotes with '' inside, or double quotes with nothing expanded, or in a
// function's body (`code`) with variables and escapes but no subexpression.
bool skip_text(std::string_view t, std::size_t& at, bool code = false) {
  const char q = t[at];
  for (++at; at < t.size(); ++at) {
    if (q == '"' && code && t[at] == '`') {
      ++at;
      continue;
    }
    if (q == '"' && (code ? t.compare(at, 2, "$(") == 0 : (t[at] == '$' || t[at] == '`'))) return false;
    if (t[at] != q) continue;
    if (at + 1 < t.size() && t[at + 1] == q) {
      ++at;
      continue;
    }
    ++at;
    return true;
  }
  return false;
}

// A manifest's value: texts, numbers, $true/$false/$null, lists and tables of them. `root` gets a lone text.
bool skip_value(std::string_view t, std::size_t& at, int depth, std::optional<std::string>* root) {
  if (!skip_blanks(t, at) || at >= t.size()) return false;
  if (t[at] == '\'' || t[at] == '"') {
    const std::size_t from = at;
    if (!skip_text(t, at)) return false;
    if (root) *root = std::string(t.substr(from + 1, at - from - 2));
    return true;
  }
  if (root) return false;
  if (t[at] == '$') {
    std::size_t end = at + 1;
    while (end < t.size() && is_ascii_alpha(t[end])) ++end;
    const std::string name = common::ascii_lower(t.substr(at + 1, end - at - 1));
    at = end;
    return name == "true" || name == "false" || name == "null";
  }
  if (is_ascii_digit(t[at])) {
    while (at < t.size() && (is_ascii_alnum(t[at]) || t[at] == '.')) ++at;
    return true;
  }
  if (depth > 4 || t[at] != '@' || at + 1 >= t.size() || (t[at + 1] != '(' && t[at + 1] != '{')) return false;
  const bool table = t[at + 1] == '{';
  at += 2;
  for (;;) {
    if (!skip_blanks(t, at) || at >= t.size()) return false;
    if (t[at] == (table ? '}' : ')')) {
      ++at;
      return true;
    }
    if (t[at] == ',' || t[at] == ';') {
      ++at;
      continue;
    }
    if (table) {
      const std::size_t from = at;
      while (at < t.size() && word_char(t[at])) ++at;
      if (at == from || !skip_blanks(t, at) || at >= t.size() || t[at] != '=') return false;
      ++at;
    }
    if (!skip_value(t, at, depth + 1, nullptr)) return false;
  }
}

// A root module named below the manifest's folder, by a plain relative name ending in .psm1.
bool plain_module_name(std::string_view name) {
  if (!common::ascii_lower(name).ends_with(".psm1") || name.starts_with('\\') || name.starts_with('/') ||
      name.find_first_of(":*?[`$") != std::string_view::npos)
    return false;
  for (std::size_t at = 0; at <= name.size();) {
    const std::size_t end = std::min(name.find_first_of("\\/", at), name.size());
    const std::string_view piece = name.substr(at, end - at);
    if (piece.empty() || piece.find_first_not_of('.') == std::string_view::npos) return false;
    at = end + 1;
  }
  return true;
}

// Moves past a function's body from its "{": texts, comments and nested blocks followed as PowerShell does, and
// false on anything the walk could read otherwise (here-strings, expansions in texts, a '#' inside a word).
bool skip_body(std::string_view t, std::size_t& at) {
  int depth = 0;
  while (at < t.size()) {
    const char c = t[at];
    if (c == '\'' || c == '"') {
      if (at > 0 && t[at - 1] == '@') return false;
      if (!skip_text(t, at, true)) return false;
      continue;
    }
    if (c == '`') {
      at += 2;
      continue;
    }
    if (c == '<' && at + 1 < t.size() && t[at + 1] == '#') {
      if (!skip_blanks(t, at)) return false;
      continue;
    }
    if (c == '#') {
      if (at > 0 && std::string_view(" \t\r\n;{}()").find(t[at - 1]) == std::string_view::npos) return false;
      at = std::min(t.find('\n', at), t.size());
      continue;
    }
    if (c == '{' || c == '(') ++depth;
    if (c == '}' || c == ')') --depth;
    ++at;
    if (depth < 0) return false;
    if (depth == 0 && c == '}') return true;
  }
  return false;
}

// PowerShell reads typographic quotes and dashes as its own: a text of plain ASCII only is read here.
bool plain_ascii(std::string_view t) {
  return std::all_of(t.begin(), t.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::optional<std::string> manifest_root_module(std::string_view t) {
  if (!plain_ascii(t)) return std::nullopt;
  std::size_t at = 0;
  if (!skip_blanks(t, at) || t.compare(at, 2, "@{") != 0) return std::nullopt;
  at += 2;
  std::string root;
  for (;;) {
    if (!skip_blanks(t, at) || at >= t.size()) return std::nullopt;
    if (t[at] == '}') {
      ++at;
      break;
    }
    if (t[at] == ';') {
      ++at;
      continue;
    }
    const std::size_t from = at;
    while (at < t.size() && word_char(t[at])) ++at;
    const std::string key = common::ascii_lower(t.substr(from, at - from));
    if (std::find(std::begin(kDescriptiveKeys), std::end(kDescriptiveKeys), key) == std::end(kDescriptiveKeys) ||
        !skip_blanks(t, at) || at >= t.size() || t[at] != '=')
      return std::nullopt;
    ++at;
    std::optional<std::string> value;
    const bool names_root = key == "rootmodule" || key == "moduletoprocess";
    if (!skip_value(t, at, 0, names_root ? &value : nullptr)) return std::nullopt;
    if (names_root) {
      if (!value || (!value->empty() && !plain_module_name(*value)) || !root.empty()) return std::nullopt;
      root = *value;
    }
  }
  if (!skip_blanks(t, at) || at != t.size()) return std::nullopt;
  return root;
}

std::optional<std::vector<std::string>> module_functions(std::string_view t) {
  if (!plain_ascii(t)) return std::nullopt;
  const std::string lower = common::ascii_lower(t);
  // An alias exported shadows a command of the line; #requires and using load other modules.
  if (lower.find("alias") != std::string::npos || lower.find("#requires") != std::string::npos) return std::nullopt;
  std::vector<std::string> names;
  std::size_t at = 0;
  for (;;) {
    if (!skip_blanks(t, at)) return std::nullopt;
    if (at >= t.size()) return names;
    if (t[at] == ';') {
      ++at;
      continue;
    }
    const std::size_t from = at;
    while (at < t.size() && word_char(t[at])) ++at;
    const std::string word = common::ascii_lower(t.substr(from, at - from));
    if (word == "export-modulemember") {
      // "-Function a, b": names only, up to the line's end.
      const std::size_t end = std::min(t.find('\n', at), t.size());
      const std::string_view rest = std::string_view(lower).substr(at, end - at);
      if (rest.find_first_not_of(" \t\r,-*abcdefghijklmnopqrstuvwxyz0123456789_'") != std::string_view::npos ||
          rest.find("-function") == std::string_view::npos ||
          rest.find(" -", rest.find("-function") + 9) != std::string_view::npos)
        return std::nullopt;
      at = end;
      continue;
    }
    if (word != "function" && word != "filter") return std::nullopt;
    if (!skip_blanks(t, at)) return std::nullopt;
    const std::size_t name_from = at;
    while (at < t.size() && word_char(t[at])) ++at;
    if (at == name_from) return std::nullopt;
    names.emplace_back(t.substr(name_from, at - name_from));
    if (!skip_blanks(t, at) || at >= t.size()) return std::nullopt;
    // "function f($a = (calc)) {": parameters written after the name hold no code that runs now, but read apart.
    if (t[at] != '{' || !skip_body(t, at)) return std::nullopt;
  }
}

}  // namespace vantro::policy_core::windows
