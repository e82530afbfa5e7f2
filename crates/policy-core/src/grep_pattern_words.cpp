// A substitution grep can only take as its pattern: whatever it prints, grep matches lines against it.
#include <algorithm>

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

// grep's options whose value is the next word.
bool grep_value_option(std::string_view w) {
  return effects::in_list(
      "-e -f -A -B -C -m -d -D --regexp --file --after-context --before-context --context "
      "--max-count --directories --devices --include --exclude --exclude-dir --label",
      w);
}

}  // namespace

bool grep_pattern_word(std::string_view program, std::span<const Word> words, std::size_t at) {
  if (!effects::in_list("grep egrep fgrep", program) || !one_quoted_substitution(words[at])) return false;
  bool patterns_given = false;
  for (std::size_t k = 1; k < at; ++k) {
    const auto lit = words[k].literal_text();
    if (!lit) return false;
    if (*lit == "--") {
      // Past "--" the first operand is the pattern unless -e or -f gave one.
      return !patterns_given && k + 1 == at;
    }
    if (!grep_value_option(*lit)) continue;
    if (k + 1 == at) return *lit == "-e" || *lit == "--regexp";
    patterns_given = patterns_given || *lit == "-e" || *lit == "--regexp" || *lit == "-f" || *lit == "--file";
    ++k;
  }
  return false;
}

}  // namespace vantro::policy_core
