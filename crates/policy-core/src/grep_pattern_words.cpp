// A substitution grep can only take as its pattern: whatever it prints, grep matches lines against it.
#include <algorithm>
#include <string_view>

#include "effect_words.hpp"
#include "vantro/policy_core/posix_analyzer.hpp"

namespace vantro::policy_core {
namespace {

bool one_quoted_substitution(const Word& w) {
  return !w.parts.empty() && std::all_of(w.parts.begin(), w.parts.end(), [](const WordPart& p) {
    return (p.kind == WordPart::Kind::CommandSubst && p.quoted) || p.kind == WordPart::Kind::Literal;
  }) && std::any_of(w.parts.begin(), w.parts.end(), [](const WordPart& p) {
    return p.kind == WordPart::Kind::CommandSubst;
  });
}

// grep's long options whose value is the next word when no "=" gives it.
constexpr std::string_view kValueLong =
    "--regexp --file --after-context --before-context --context --max-count --directories --devices --include "
    "--exclude --exclude-dir --exclude-from --label --group-separator --binary-files";

// getopt takes any unambiguous start of a long name: "--regex" is --regexp.
bool starts_value_long(std::string_view w) {
  for (std::size_t at = 0; at < kValueLong.size();) {
    const std::size_t end = std::min(kValueLong.find(' ', at), kValueLong.size());
    if (kValueLong.substr(at, end - at).starts_with(w)) return true;
    at = end + 1;
  }
  return false;
}

}  // namespace

bool grep_pattern_word(std::string_view program, std::span<const Word> words, std::size_t at) {
  if (!effects::in_list("grep egrep fgrep", program) || !one_quoted_substitution(words[at])) return false;
  bool patterns_given = false;
  for (std::size_t k = 1; k < at; ++k) {
    const auto lit = words[k].literal_text();
    if (!lit) return false;
    const std::string_view t = *lit;
    if (t == "--") {
      // Past "--" the first operand is the pattern unless -e or -f gave one.
      return !patterns_given && k + 1 == at;
    }
    if (t.starts_with("--")) {
      if (t.find('=') != std::string_view::npos) {
        patterns_given = patterns_given || t.starts_with("--regexp=") || t.starts_with("--file=");
        continue;
      }
      if (effects::in_list(kValueLong, t)) {
        if (k + 1 == at) return t == "--regexp";
        patterns_given = patterns_given || t == "--regexp" || t == "--file";
        ++k;
      } else if (starts_value_long(t)) {
        return false;  // a shortened name: which value it takes is getopt's reading
      }
      continue;
    }
    if (t.size() < 2 || t[0] != '-') continue;
    // In a cluster the first letter that takes a value takes the rest, or the next word when none is left.
    for (std::size_t c = 1; c < t.size(); ++c) {
      if (std::string_view("efABCmdD").find(t[c]) == std::string_view::npos) continue;
      const bool pattern = t[c] == 'e' || t[c] == 'f';
      if (c + 1 == t.size()) {
        if (k + 1 == at) return t[c] == 'e';
        ++k;
      }
      patterns_given = patterns_given || pattern;
      break;
    }
  }
  return false;
}

}  // namespace vantro::policy_core
