// `git st`: git expands an alias before it runs, so the line is judged as the git line, or the shell line, the
// alias stands for, read from the files git reads at judgement.
#include <algorithm>
#include <string>
#include <vector>

#include "git_aliases.hpp"
#include "vantro/policy_core/posix_analyzer.hpp"
#include "vantro/policy_core/text.hpp"

namespace vantro::policy_core {

bool PosixAnalyzer::expand_git_alias(std::span<const Word> args, const AnalysisState& state, unsigned depth) {
  // Most words are one literal part: no text is built to read them.
  auto plain = [](const Word& w) {
    return w.parts.size() == 1 && w.parts[0].kind == WordPart::Kind::Literal ? std::string_view(w.parts[0].text)
                                                                             : std::string_view();
  };
  std::size_t k = 0;
  if (k < args.size() && (plain(args[k]) == "--no-pager" || plain(args[k]) == "-P")) ++k;
  if (k >= args.size() || !state.cwd) return false;
  const std::string_view name = plain(args[k]);
  const bool word = !name.empty() && name[0] != '-' && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
  if (!word || git_builtin(name)) return false;
  const GitAlias alias = git_alias(*state.cwd, roots_.home, name);
  if (alias.program || (alias.known && !alias.defined)) return false;
  // A file or setting the line changes before git reads it.
  const bool changed =
      std::any_of(alias.files.begin(), alias.files.end(), [&](const std::string& f) { return is_fetched(f); }) ||
      std::any_of(out_.begin(), out_.end(), [](const Operation& op) {
        const auto* e = std::get_if<Exec>(&op);
        return e && (e->head == "git" || e->head.ends_with("/git")) &&
               std::find(e->args.begin(), e->args.end(), "config") != e->args.end();
      });
  if (!alias.known || changed) {
    opaque("git alias whose definition is not known at judgement", join_words(args));
    return true;
  }
  const auto rest = args.subspan(k + 1);
  if (alias.shell) {
    // git runs `sh -c 'ALIAS "$@"' ALIAS WORDS…` at the working tree's top.
    std::string text = alias.words[0];
    for (const auto& w : rest) {
      const auto lit = w.literal_text();
      if (!lit) {
        opaque("git shell alias given dynamic words", join_words(args));
        return true;
      }
      text += " '";
      for (char c : *lit) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
      text += "'";
    }
    AnalysisState at_top = state;
    at_top.cwd = alias.top;
    analyze_text(text, at_top, depth + 1);
    return true;
  }
  std::vector<Word> words(1);
  words[0].push_text("git");
  if (k > 0) words.push_back(args[0]);
  for (const auto& w : alias.words) {
    Word one;
    one.push_text(w);
    words.push_back(std::move(one));
  }
  words.insert(words.end(), rest.begin(), rest.end());
  analyze_nested_words(std::move(words), state, depth);
  return true;
}

}  // namespace vantro::policy_core
