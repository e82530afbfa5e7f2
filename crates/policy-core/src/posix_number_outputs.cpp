// Command substitutions that can print only numbers: a count, a line number, the processors. Set among other text
// of a word (`sed -n "$(grep -n 'fn main' src/main.rs | cut -d: -f1),+25p"`), the word is judged with a number in
// their place: digits name no command of a script, no option and no other place than the number judged does.
#include <algorithm>
#include <cctype>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "effect_words.hpp"
#include "plain_variables.hpp"
#include "shell_arithmetic.hpp"
#include "vantro/policy_core/posix_analyzer.hpp"

namespace vantro::policy_core {
namespace {

std::optional<std::vector<std::string>> literal_words(const SimpleCommand& c) {
  if (!c.assignments.empty()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& w : c.words) {
    const auto text = w.literal_text();
    if (!text || w.has_pattern) return std::nullopt;
    out.push_back(*text);
  }
  return out;
}

// grep reading one file or its input, with options that keep a file's name out of what it prints.
bool grep_of_one_file(std::span<const std::string> w, char needed) {
  if (w.empty() || (w[0] != "grep" && w[0] != "egrep" && w[0] != "fgrep")) return false;
  bool pattern_given = false, has_needed = false;
  std::size_t operands = 0;
  for (std::size_t k = 1; k < w.size(); ++k) {
    const std::string& t = w[k];
    if (t == "-e" || t == "-m") {
      pattern_given = pattern_given || t == "-e";
      if (++k >= w.size()) return false;
      continue;
    }
    if (t.starts_with("--max-count=") || t == "--line-number" || t == "--count" || t == "--ignore-case") {
      has_needed = has_needed || (needed == 'n' ? t == "--line-number" : t == "--count");
      continue;
    }
    if (t.size() > 1 && t[0] == '-') {
      // -m1 takes the rest of its word as its value.
      const std::size_t m = t.find('m');
      const std::string_view letters = std::string_view(t).substr(1, m == std::string::npos ? t.npos : m - 1);
      if (letters.find_first_not_of("nivwxEFPsacI") != std::string_view::npos) return false;
      has_needed = has_needed || letters.find(needed) != std::string_view::npos;
      continue;
    }
    ++operands;
  }
  return has_needed && operands <= (pattern_given ? 1U : 2U) && (pattern_given || operands >= 1);
}

bool counts_its_input(std::span<const std::string> w) {
  return w.size() > 1 && w[0] == "wc" && std::all_of(w.begin() + 1, w.end(), [](const std::string& t) {
           return t == "-l" || t == "-c" || t == "-w" || t == "-m" || t == "--lines" || t == "--bytes" ||
                  t == "--words" || t == "--chars";
         });
}

bool first_field_by_colon(std::span<const std::string> w) {
  if (w.empty() || w[0] != "cut") return false;
  std::string joined;
  for (std::size_t k = 1; k < w.size(); ++k) joined += w[k] + " ";
  return joined == "-d: -f1 " || joined == "-f1 -d: " || joined == "-d : -f 1 " || joined == "-d: -f 1 " ||
         joined == "-d : -f1 " || joined == "-f 1 -d: ";
}

// head or tail keeping lines, or sort by number: a part of what the stage before printed.
bool keeps_lines(std::span<const std::string> w) {
  if (w.empty()) return false;
  std::string joined;
  for (std::size_t k = 1; k < w.size(); ++k) joined += w[k] + " ";
  if (w[0] == "head" || w[0] == "tail")
    return joined.empty() || joined == "-1 " || joined == "-n1 " || joined == "-n 1 " || joined == "-n1 ";
  return w[0] == "sort" && (joined == "-n " || joined == "-nr " || joined == "-rn " || joined == "-n -r ");
}

// A revision as a line names one: git prints its object's name, or, for one it cannot resolve, the word itself,
// which then is a relative name with no option in it.
bool revision_word(std::string_view w) {
  if (w.empty() || !(std::isalnum(static_cast<unsigned char>(w[0])) || w[0] == '@' || w[0] == '_')) return false;
  return w.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_./~^@{}-") ==
             std::string_view::npos &&
         w.find("..") == std::string_view::npos && w.find("//") == std::string_view::npos && !w.ends_with('/');
}

// rev-list --count prints counts whatever it walks; rev-parse and merge-base print object names of revisions.
enum class GitOutput { none, digits, object_name };

GitOutput git_query_output(std::span<const std::string> w) {
  if (w.size() < 3 || w[0] != "git") return GitOutput::none;
  const std::string& sub = w[1];
  const auto rest = w.subspan(2);
  if (sub == "rev-list") {
    bool counted = false;
    for (const auto& t : rest) {
      counted = counted || t == "--count";
      if (t.starts_with('-') &&
          !effects::in_list("--count --all --branches --tags --remotes --no-merges --merges --first-parent "
                            "--left-right --cherry-pick --cherry-mark --right-only --left-only --ancestry-path "
                            "--",
                            t) &&
          !t.starts_with("--since=") && !t.starts_with("--until=") && !t.starts_with("--after=") &&
          !t.starts_with("--before=") && !t.starts_with("--author=") && !t.starts_with("--max-count="))
        return GitOutput::none;
    }
    return counted ? GitOutput::digits : GitOutput::none;
  }
  std::size_t revisions = 0;
  for (const auto& t : rest) {
    if (t.starts_with('-')) {
      const bool shown = sub == "rev-parse" ? effects::in_list("--verify -q --quiet --short", t) ||
                                                  (t.starts_with("--short=") && t.size() > 8 &&
                                                   t.find_first_not_of("0123456789", 8) == std::string::npos)
                                            : effects::in_list("--all --fork-point --octopus", t);
      if (!shown) return GitOutput::none;
    } else if (!revision_word(t)) {
      return GitOutput::none;
    } else {
      ++revisions;
    }
  }
  if (sub == "rev-parse") return revisions == 1 ? GitOutput::object_name : GitOutput::none;
  return sub == "merge-base" && revisions >= 2 ? GitOutput::object_name : GitOutput::none;
}

std::optional<std::vector<std::vector<std::string>>> pipeline_stages(std::string_view body) {
  const auto tokens = tokenize(body);
  if (!tokens) return std::nullopt;
  const auto nodes = parse(*tokens);
  if (!nodes || nodes->empty()) return std::nullopt;
  std::vector<std::vector<std::string>> stages;
  for (std::size_t k = 0; k < nodes->size(); ++k) {
    const auto& node = (*nodes)[k];
    if (node.kind != ShellNode::Kind::Command || node.background || (k > 0) != node.command.stdin_piped)
      return std::nullopt;
    for (const auto& r : node.command.redirects)
      if (k > 0 || r.op != RedirectOp::In) return std::nullopt;
    auto words = literal_words(node.command);
    if (!words || words->empty()) return std::nullopt;
    stages.push_back(std::move(*words));
  }
  return stages;
}

// A lone git query printing one revision's object name: hexadecimal digits, or the plain word it was given.
bool prints_object_name(std::string_view body) {
  const auto first = body.find_first_not_of(" \t");
  if (first == std::string_view::npos || !body.substr(first).starts_with("git ")) return false;
  const auto stages = pipeline_stages(body);
  return stages && stages->size() == 1 && git_query_output((*stages)[0]) == GitOutput::object_name;
}

// The stages of a substitution's pipeline, each a command of literal words, only the first reading a file.
bool prints_only_digits(std::string_view body) {
  const auto first = body.find_first_not_of(" \t");
  if (first == std::string_view::npos) return false;
  const std::string_view head = body.substr(first);
  if (!head.starts_with("nproc") && !head.starts_with("grep") && !head.starts_with("egrep") &&
      !head.starts_with("fgrep") && !head.starts_with("wc") && !head.starts_with("git ") &&
      body.find("wc ") == std::string_view::npos)
    return false;
  const auto parsed = pipeline_stages(body);
  if (!parsed) return false;
  const auto& stages = *parsed;
  std::size_t k = 0;
  bool digits = false;
  if (git_query_output(stages[0]) == GitOutput::digits) digits = true;
  else if (stages[0][0] == "nproc")
    digits = stages[0].size() == 1 || (stages[0].size() == 2 && stages[0][1] == "--all");
  else if (counts_its_input(stages[0])) digits = true;
  else if (grep_of_one_file(stages[0], 'c')) digits = true;
  else if (grep_of_one_file(stages[0], 'n')) {
    if (stages.size() < 2 || !first_field_by_colon(stages[1])) return false;
    digits = true;
    ++k;
  } else if (stages.size() > 1 && counts_its_input(stages[1])) {
    // Counting what any stage before printed.
    digits = true;
    ++k;
  }
  for (++k; digits && k < stages.size(); ++k) digits = keeps_lines(stages[k]);
  return digits;
}

}  // namespace

// The words with each command substitution that prints only digits, among literal text of a word after the first,
// put as a number; and plain arithmetic after text of its word (at its start, a negative number is an option).
// Where the line sets IFS, digits may split a word apart.
std::optional<std::vector<Word>> PosixAnalyzer::with_number_outputs(std::span<const Word> words) const {
  auto subst = [](const WordPart& p) { return p.kind == WordPart::Kind::CommandSubst; };
  auto computed = [&](const Word& w, std::size_t k) {
    if (k == 0 || w.parts[k].kind != WordPart::Kind::Param || w.parts[k - 1].kind != WordPart::Kind::Literal)
      return false;
    const auto body = arithmetic_body(w.parts[k].text);
    return body && plain_arithmetic(*body, numeric_vars_);
  };
  auto numbered = [&](const Word& w) {
    if (w.has_pattern) return false;
    // Hexadecimal letters after a dash would be options of their own.
    const bool option =
        !w.parts.empty() && w.parts[0].kind == WordPart::Kind::Literal && w.parts[0].text.starts_with('-');
    bool any = false;
    for (std::size_t k = 0; k < w.parts.size(); ++k) {
      const WordPart& p = w.parts[k];
      if (p.kind == WordPart::Kind::Literal) continue;
      const bool git = p.text.size() > 4 && p.text[0] == 'g';
      if (!(subst(p) && (prints_only_digits(p.text) || (git && !option && prints_object_name(p.text)))) &&
          !computed(w, k))
        return false;
      any = true;
    }
    return any;
  };
  bool computes = false;
  for (std::size_t k = 1; k < words.size() && !computes; ++k)
    for (const WordPart& p : words[k].parts)
      computes = computes || p.kind == WordPart::Kind::CommandSubst ||
                 (p.kind == WordPart::Kind::Param && p.text.size() > 4 && p.text[0] == '(' && p.text[1] == '(');
  if (!computes) return std::nullopt;
  if (std::none_of(words.begin() + 1, words.end(), numbered) || set_in_line(line_, "IFS")) return std::nullopt;
  std::vector<Word> out{words[0]};
  for (std::size_t k = 1; k < words.size(); ++k) {
    if (!numbered(words[k])) {
      out.push_back(words[k]);
      continue;
    }
    std::string text;
    for (const auto& p : words[k].parts) text += p.kind == WordPart::Kind::Literal ? p.text : std::string("1");
    Word put;
    put.push_text(text);
    out.push_back(std::move(put));
  }
  return out;
}

}  // namespace vantro::policy_core
