// Command rules: compiling a pattern into one simple command and matching simple commands against it.
#include <span>

#include "command_match.hpp"
#include "vantro/policy_core/analysis.hpp"
#include "vantro/policy_core/rules.hpp"

namespace vantro::policy_core {
namespace detail {
namespace {

enum WordKind : std::uint8_t { plain = 0, dynamic = 1, substitution = 2 };

PatternWord::Kind kind_of(const Word& w) {
  if (w.has_pattern) {
    auto lit = w.literal_text();
    if (lit == "*") return PatternWord::Kind::one;
    if (lit == "**") return PatternWord::Kind::any;
  }
  return PatternWord::Kind::exact;
}

std::uint8_t word_kind(const Word& w) {
  if (w.has_substitution()) return substitution;
  if (w.is_dynamic() || w.has_pattern) return dynamic;
  return plain;
}

bool accepts(const CommandRule& rule, std::uint8_t kind) {
  if (rule.effect != Effect::allow) return true;
  if (kind == substitution) return rule.allow_substitutions;
  if (kind == dynamic) return !rule.require_static_args;
  return true;
}

bool redirects_match(const SimpleCommand& pattern, const CommandRule& rule, const SimpleCommand& c) {
  if (pattern.assignments.size() != c.assignments.size()) return false;
  for (std::size_t k = 0; k < c.assignments.size(); ++k)
    if (pattern.assignments[k].name != c.assignments[k].name ||
        pattern.assignments[k].value.render() != c.assignments[k].value.render())
      return false;
  if (pattern.redirects.size() != c.redirects.size()) return false;
  for (std::size_t k = 0; k < c.redirects.size(); ++k) {
    const auto& pr = pattern.redirects[k];
    const auto& cr = c.redirects[k];
    if (pr.op != cr.op || pr.fd != cr.fd || pr.target.has_value() != cr.target.has_value()) return false;
    if (cr.heredoc_body && cr.heredoc_body->has_substitution() && rule.effect == Effect::allow &&
        !rule.allow_substitutions)
      return false;
    if (!pr.target) continue;
    if (kind_of(*pr.target) == PatternWord::Kind::exact) {
      if (pr.target->render() != cr.target->render()) return false;
    } else if (!accepts(rule, word_kind(*cr.target))) {
      return false;
    }
  }
  return true;
}

}  // namespace

CompiledCommandPattern prepare_pattern(SimpleCommand pattern) {
  CompiledCommandPattern out;
  for (const auto& w : pattern.words) {
    auto kind = kind_of(w);
    out.words.push_back({kind, kind == PatternWord::Kind::exact ? w.render() : std::string()});
  }
  out.command = std::move(pattern);
  return out;
}

CandidateCommand prepare_candidate(const SimpleCommand& command) {
  CandidateCommand out;
  out.command = &command;
  out.words.reserve(command.words.size());
  out.kinds.reserve(command.words.size());
  for (const auto& w : command.words) {
    out.words.push_back(w.render());
    out.kinds.push_back(word_kind(w));
  }
  return out;
}

bool command_matches(const CompiledCommandPattern& pattern, const CommandRule& rule,
                     const CandidateCommand& candidate) {
  const auto& words = candidate.words;
  const std::size_t n = words.size();
  // Most rules differ in their first exact word: leave before any other work.
  if (!pattern.words.empty() && pattern.words[0].kind == PatternWord::Kind::exact &&
      (n == 0 || words[0] != pattern.words[0].text))
    return false;
  if (!redirects_match(pattern.command, rule, *candidate.command)) return false;
  // reach[j]: the pattern words read so far can consume exactly the first j command words.
  std::vector<char> reach(n + 1, 0), next(n + 1, 0);
  reach[0] = 1;
  for (const auto& pw : pattern.words) {
    std::fill(next.begin(), next.end(), 0);
    bool any_reached = false;
    switch (pw.kind) {
      case PatternWord::Kind::any: {
        bool run = false;
        for (std::size_t j = 0; j <= n; ++j) {
          run = run || reach[j];
          next[j] = run;
          if (j < n && !accepts(rule, candidate.kinds[j])) run = false;
        }
        break;
      }
      case PatternWord::Kind::one:
        for (std::size_t j = 0; j < n; ++j) next[j + 1] = reach[j] && accepts(rule, candidate.kinds[j]);
        break;
      case PatternWord::Kind::exact:
        for (std::size_t j = 0; j < n; ++j) next[j + 1] = reach[j] && words[j] == pw.text;
        break;
    }
    reach.swap(next);
    for (char r : reach) any_reached = any_reached || r;
    if (!any_reached) return false;
  }
  return reach[n] != 0;
}

}  // namespace detail

Outcome<SimpleCommand> compile_pattern(std::string_view pattern) {
  auto tokens = tokenize(pattern);
  if (!tokens) return Outcome<SimpleCommand>::failure("invalid pattern: " + tokens.error());
  auto nodes = parse(*tokens);
  if (!nodes) return Outcome<SimpleCommand>::failure("invalid pattern: " + nodes.error());
  if (nodes->size() != 1 || (*nodes)[0].kind != ShellNode::Kind::Command || (*nodes)[0].command.words.empty())
    return Outcome<SimpleCommand>::failure("pattern must be a single simple command");
  return std::move((*nodes)[0].command);
}

bool pattern_matches(const SimpleCommand& pattern, const CommandRule& rule, const SimpleCommand& candidate) {
  return detail::command_matches(detail::prepare_pattern(pattern), rule, detail::prepare_candidate(candidate));
}

bool CommandRule::matches(const SimpleCommand& candidate) const {
  auto compiled = compile_pattern(pattern);
  return compiled && pattern_matches(*compiled, *this, candidate);
}

namespace {
bool flatten(const std::vector<ShellNode>& nodes, std::vector<SimpleCommand>& out) {
  for (const auto& n : nodes) {
    switch (n.kind) {
      case ShellNode::Kind::Command: out.push_back(n.command); break;
      case ShellNode::Kind::Subshell:
        if (!flatten(n.children, out)) return false;
        break;
      case ShellNode::Kind::Opaque: return false;
      case ShellNode::Kind::Expansion:
        // A for list with substitutions runs commands no rule has seen.
        for (const auto& w : n.words)
          if (w.has_substitution()) return false;
        break;
    }
  }
  return true;
}
}  // namespace

std::optional<std::vector<SimpleCommand>> parse_simple_commands(std::string_view text) {
  // Past the analysis limit the line is judged by its (single, opaque) operation instead.
  if (text.size() > kMaxCommandBytes) return std::nullopt;
  auto tokens = tokenize(text);
  if (!tokens) return std::nullopt;
  auto nodes = parse(*tokens);
  if (!nodes) return std::nullopt;
  std::vector<SimpleCommand> out;
  if (!flatten(*nodes, out)) return std::nullopt;
  return out;
}

}  // namespace vantro::policy_core
