#include "vantro/policy_core/rules.hpp"

#include <mutex>
#include <shared_mutex>
#include <span>
#include <unordered_map>

namespace vantro::policy_core {
namespace {

enum class PatternKind { One, Any, Exact };

PatternKind kind_of(const Word& w) {
  if (w.has_pattern) {
    auto lit = w.literal_text();
    if (lit == "*") return PatternKind::One;
    if (lit == "**") return PatternKind::Any;
  }
  return PatternKind::Exact;
}

bool accepts(const CommandRule& rule, const Word& w) {
  if (rule.effect != Effect::allow) return true;
  if (w.has_substitution()) return rule.allow_substitutions;
  if (w.is_dynamic() || w.has_pattern) return !rule.require_static_args;
  return true;
}

bool match_words(const CommandRule& rule, std::span<const Word> p, std::span<const Word> w) {
  // Iterative over One and Exact words; recursion only at Any, which backtracks.
  while (true) {
    if (p.empty()) return w.empty();
    const Word& first = p.front();
    switch (kind_of(first)) {
      case PatternKind::Any: {
        auto rest = p.subspan(1);
        while (true) {
          if (match_words(rule, rest, w)) return true;
          if (w.empty() || !accepts(rule, w.front())) return false;
          w = w.subspan(1);
        }
      }
      case PatternKind::One:
        if (w.empty() || !accepts(rule, w.front())) return false;
        break;
      case PatternKind::Exact:
        if (w.empty() || w.front().render() != first.render()) return false;
        break;
    }
    p = p.subspan(1);
    w = w.subspan(1);
  }
}

}  // namespace

Outcome<SimpleCommand> compile_pattern(std::string_view pattern) {
  auto tokens = tokenize(pattern);
  if (!tokens) return Outcome<SimpleCommand>::failure("invalid pattern: " + tokens.error());
  auto nodes = parse(*tokens);
  if (!nodes) return Outcome<SimpleCommand>::failure("invalid pattern: " + nodes.error());
  if (nodes->size() != 1 || (*nodes)[0].kind != ShellNode::Kind::Command || (*nodes)[0].command.words.empty())
    return Outcome<SimpleCommand>::failure("pattern must be a single simple command");
  return std::move((*nodes)[0].command);
}

bool pattern_matches(const SimpleCommand& pattern, const CommandRule& rule, const SimpleCommand& c) {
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
    if (kind_of(*pr.target) == PatternKind::Exact) {
      if (pr.target->render() != cr.target->render()) return false;
    } else if (!accepts(rule, *cr.target)) {
      return false;
    }
  }
  return match_words(rule, pattern.words, c.words);
}

namespace {
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
}  // namespace

namespace {
using Cache = std::unordered_map<std::string, std::shared_ptr<const Outcome<SimpleCommand>>, TextHash, std::equal_to<>>;
std::shared_mutex cache_mutex;
Cache& cache() {
  static Cache c;
  return c;
}
}  // namespace

std::vector<std::shared_ptr<const Outcome<SimpleCommand>>> compile_patterns_cached(
    std::span<const CommandRule> rules) {
  std::vector<std::shared_ptr<const Outcome<SimpleCommand>>> out(rules.size());
  bool missing = false;
  {
    std::shared_lock lock(cache_mutex);
    for (std::size_t k = 0; k < rules.size(); ++k) {
      auto it = cache().find(rules[k].pattern);
      if (it != cache().end()) out[k] = it->second;
      else missing = true;
    }
  }
  if (!missing) return out;
  for (std::size_t k = 0; k < rules.size(); ++k) {
    if (out[k]) continue;
    out[k] = std::make_shared<const Outcome<SimpleCommand>>(compile_pattern(rules[k].pattern));
    std::unique_lock lock(cache_mutex);
    if (cache().size() >= 4096) cache().clear();
    cache().emplace(rules[k].pattern, out[k]);
  }
  return out;
}

std::shared_ptr<const Outcome<SimpleCommand>> compile_pattern_cached(std::string_view pattern) {
  CommandRule rule;
  rule.pattern = std::string(pattern);
  return compile_patterns_cached(std::span<const CommandRule>(&rule, 1))[0];
}

bool CommandRule::matches(const SimpleCommand& candidate) const {
  auto compiled = compile_pattern_cached(pattern);
  return *compiled && pattern_matches(**compiled, *this, candidate);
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
  auto tokens = tokenize(text);
  if (!tokens) return std::nullopt;
  auto nodes = parse(*tokens);
  if (!nodes) return std::nullopt;
  std::vector<SimpleCommand> out;
  if (!flatten(*nodes, out)) return std::nullopt;
  return out;
}

}  // namespace vantro::policy_core
