// perl interpolates variables into a pattern and a replacement, and ${\ ...} or @{[ ... ]} there runs code; (?{ })
// in a pattern runs code; the e flag evaluates the replacement. A substitution without any of them only edits text.
#include "perl_substitution.hpp"

namespace vantro::policy_core {
namespace {

// One part of the substitution, up to its closing delimiter: `$` only as a group's number ($1) or the whole match
// ($&), or as the pattern's end anchor; `@` only escaped; no code group.
bool plain_part(std::string_view part, bool pattern) {
  if (part.find("(?{") != std::string_view::npos || part.find("(??{") != std::string_view::npos ||
      part.find("(*{") != std::string_view::npos)
    return false;
  for (std::size_t k = 0; k < part.size(); ++k) {
    const char c = part[k];
    if (c == '\\') {
      ++k;
      continue;
    }
    const char next = k + 1 < part.size() ? part[k + 1] : '\0';
    if (c == '@') return false;
    if (c != '$') continue;
    const bool group = (next >= '0' && next <= '9') || next == '&';
    const bool anchor = pattern && (next == '\0' || next == ')' || next == '|');
    if (!group && !anchor) return false;
  }
  return true;
}

}  // namespace

bool plain_perl_substitution(std::string_view code) {
  while (!code.empty() && (code.back() == ';' || code.back() == ' ')) code.remove_suffix(1);
  if (code.size() < 4 || code[0] != 's') return false;
  const char delimiter = code[1];
  if (delimiter != '/' && delimiter != '|' && delimiter != '#' && delimiter != ',') return false;
  std::size_t parts[2] = {0, 0};
  std::size_t at = 2;
  for (auto& end : parts) {
    while (at < code.size() && code[at] != delimiter) at += code[at] == '\\' ? 2 : 1;
    if (at >= code.size()) return false;
    end = at++;
  }
  const std::string_view pattern = code.substr(2, parts[0] - 2);
  const std::string_view replacement = code.substr(parts[0] + 1, parts[1] - parts[0] - 1);
  const std::string_view flags = code.substr(parts[1] + 1);
  return flags.find_first_not_of("gimsx") == std::string_view::npos && plain_part(pattern, true) &&
         plain_part(replacement, false);
}

std::optional<PerlEdit> perl_substitution(const std::vector<std::string>& words) {
  PerlEdit edit;
  bool loops = false, code = false;
  std::size_t k = 0;
  for (; k < words.size(); ++k) {
    const std::string& w = words[k];
    if (w == "--") {
      ++k;
      break;
    }
    if (w.size() < 2 || w[0] != '-') break;
    for (std::size_t at = 1; at < w.size(); ++at) {
      const char c = w[at];
      if (c == 'p' || c == 'n') {
        loops = true;
      } else if (c == 'i') {
        // The rest of the word names the backup beside each file; "*" or "/" there would put it elsewhere.
        edit.in_place = true;
        for (char s : std::string_view(w).substr(at + 1))
          if (s == '*' || s == '/') return std::nullopt;
        break;
      } else if (c == 'e' && at + 1 == w.size() && !code && k + 1 < words.size()) {
        if (!plain_perl_substitution(words[++k])) return std::nullopt;
        code = true;
      } else if (c != 'l' && c != 'w') {
        return std::nullopt;
      }
    }
  }
  if (!loops || !code || k >= words.size()) return std::nullopt;
  for (std::size_t f = k; f < words.size(); ++f)
    if (words[f].starts_with('-')) return std::nullopt;
  edit.first_file = k;
  return edit;
}

}  // namespace vantro::policy_core
