// Glob words expanded as bash would before the command runs: braces first, then '*' and '?' in the last
// component against that folder's entries now, the pattern itself when nothing matches. The names are then
// judged like names written out. A pattern the analysis cannot follow exactly (a bracket class, a sequence,
// a pattern in a folder part, a folder an earlier command may have filled with links) stays dynamic.
#include <fnmatch.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "vantro/policy_core/posix_analyzer.hpp"

namespace vantro::policy_core {
namespace {

constexpr std::string_view kGlobSpecial = "*?[]{},\\";

// The word's text with its quoted special characters escaped by a backslash; none when an unquoted
// bracket class holds more than letters, digits, '_' and '.' (a quoted '!', '^' or '-' in it means itself,
// which the text no longer tells).
std::optional<std::string> glob_form(const Word& word) {
  auto text = word.literal_text();
  if (!text) return std::nullopt;
  std::string out;
  std::size_t next = 0;  // index into pattern_at
  for (std::size_t k = 0; k < text->size(); ++k) {
    const char c = (*text)[k];
    const bool unquoted = next < word.pattern_at.size() && word.pattern_at[next] == k;
    if (unquoted) {
      ++next;
      // A bracket class closes at the first unquoted ']' and is copied whole, as fnmatch reads it; one that
      // does not close stands for itself.
      if (c == '[') {
        std::size_t at = next;
        while (at < word.pattern_at.size() && (*text)[word.pattern_at[at]] != ']') ++at;
        if (at == word.pattern_at.size()) {
          out += "\\[";
          continue;
        }
        const std::size_t close = word.pattern_at[at];
        const std::string_view inside = std::string_view(*text).substr(k + 1, close - k - 1);
        if (inside.empty() || at != next || !std::all_of(inside.begin(), inside.end(), [](char ch) {
              return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' ||
                     ch == '.';
            }))
          return std::nullopt;
        next = at + 1;
        out += text->substr(k, close - k + 1);
        k = close;
        continue;
      }
    } else if (kGlobSpecial.find(c) != std::string_view::npos && !(c == '}' || c == ',')) {
      out += '\\';
    }
    out += c;
  }
  return out;
}

// The first unescaped occurrence of a character of `set` from `from`.
std::size_t find_unescaped(std::string_view text, std::string_view set, std::size_t from = 0) {
  for (std::size_t k = from; k < text.size(); ++k) {
    if (text[k] == '\\') {
      ++k;
      continue;
    }
    if (set.find(text[k]) != std::string_view::npos) return k;
  }
  return std::string_view::npos;
}

std::string unescape(std::string_view text) {
  std::string out;
  for (std::size_t k = 0; k < text.size(); ++k) {
    if (text[k] == '\\' && k + 1 < text.size()) ++k;
    out += text[k];
  }
  return out;
}

// Brace alternatives of a glob form, outermost first; false for a sequence ({1..9}) or too many results.
// A brace without a comma stands for itself.
bool expand_braces(const std::string& text, std::vector<std::string>& out, std::size_t limit) {
  std::size_t open = find_unescaped(text, "{");
  while (open != std::string::npos) {
    int nesting = 0;
    std::vector<std::size_t> commas;
    std::size_t close = std::string::npos;
    for (std::size_t k = open + 1; k < text.size() && close == std::string::npos; ++k) {
      if (text[k] == '\\') ++k;
      else if (text[k] == '{') ++nesting;
      else if (text[k] == '}' && nesting-- == 0) close = k;
      else if (text[k] == ',' && nesting == 0) commas.push_back(k);
    }
    if (close == std::string::npos) break;
    if (commas.empty()) {
      if (text.substr(open, close - open).find("..") != std::string::npos) return false;
      open = find_unescaped(text, "{", open + 1);
      continue;
    }
    commas.push_back(close);
    std::size_t from = open + 1;
    for (std::size_t comma : commas) {
      const std::string one = text.substr(0, open) + text.substr(from, comma - from) + text.substr(close + 1);
      if (!expand_braces(one, out, limit)) return false;
      from = comma + 1;
    }
    return true;
  }
  if (out.size() >= limit) return false;
  // Braces that stood for themselves are plain text from here on.
  std::string plain;
  for (std::size_t k = 0; k < text.size(); ++k) {
    if (text[k] == '\\') {
      plain += text.substr(k, 2);
      ++k;
    } else {
      if (text[k] == '{' || text[k] == '}' || text[k] == ',') plain += '\\';
      plain += text[k];
    }
  }
  out.push_back(std::move(plain));
  return true;
}

Word literal_word(std::string_view text) {
  Word w;
  w.push_text(text);
  return w;
}

}  // namespace

std::optional<std::vector<Word>> PosixAnalyzer::expand_globs(std::span<const Word> words,
                                                             const std::optional<std::string>& cwd) {
  const bool any = std::any_of(words.begin() + (words.empty() ? 0 : 1), words.end(),
                               [](const Word& w) { return w.has_pattern && !w.pattern_at.empty(); });
  if (!any || words.empty()) return std::nullopt;
  // A link or extraction earlier in the line may have changed what a folder holds since it was read.
  if (roots_.resolver.has_made_links() || !roots_.unknown_below.empty()) return std::nullopt;
  std::vector<Word> out{words[0]};
  for (std::size_t k = 1; k < words.size(); ++k) {
    if (!words[k].has_pattern || words[k].pattern_at.empty()) {
      out.push_back(words[k]);
      continue;
    }
    auto form = glob_form(words[k]);
    std::vector<std::string> alternatives;
    if (!form || !expand_braces(*form, alternatives, kMaxGlobNames)) return std::nullopt;
    for (const auto& alternative : alternatives)
      if (!expand_pattern(alternative, cwd, out)) return std::nullopt;
  }
  return out;
}

// One brace alternative: its matches in sorted order, or the text itself when it has no pattern or no match.
bool PosixAnalyzer::expand_pattern(const std::string& pattern, const std::optional<std::string>& cwd,
                                   std::vector<Word>& out) {
  const std::size_t first = find_unescaped(pattern, "*?[");
  if (first == std::string::npos) {
    out.push_back(literal_word(unescape(pattern)));
    return true;
  }
  const std::size_t slash = pattern.rfind('/', first);
  std::string name = pattern.substr(slash == std::string::npos ? 0 : slash + 1);
  // "*/" matches folders only.
  const bool folders = name.ends_with('/');
  if (folders) name.pop_back();
  if (name.find('/') != std::string::npos) return false;  // a pattern in a folder part
  const std::string folder_text = slash == std::string::npos ? "" : unescape(pattern.substr(0, slash + 1));
  const ResolvedPath folder = resolve_value(folder_text.empty() ? "." : folder_text, cwd);
  if (!folder.resolved) return false;
  std::vector<std::string> found;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(*folder.resolved, ec), end; !ec && it != end; it.increment(ec)) {
    if (++glob_entries_ > kMaxGlobEntries) return false;
    const std::string entry = it->path().filename().string();
    if (::fnmatch(name.c_str(), entry.c_str(), FNM_PERIOD) != 0) continue;
    std::error_code kind;
    if (folders && !it->is_directory(kind)) continue;
    found.push_back(folder_text + entry + (folders ? "/" : ""));
  }
  // Older shells let ".*" match "." and "..": judge those too.
  for (const char* dots : {".", ".."})
    if (::fnmatch(name.c_str(), dots, FNM_PERIOD) == 0) found.push_back(folder_text + dots + (folders ? "/" : ""));
  if (found.empty()) found.push_back(unescape(pattern));
  std::sort(found.begin(), found.end());
  glob_names_ += found.size();
  if (glob_names_ > kMaxGlobNames) return false;
  for (const auto& f : found) out.push_back(literal_word(f));
  return true;
}

}  // namespace vantro::policy_core
