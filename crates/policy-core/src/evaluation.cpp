// Judging operations and command lines against a policy.
#include <algorithm>
#include <optional>

#include "policy_internal.hpp"
#include "vantro/common/ascii.hpp"
#include "vantro/common/runs_later.hpp"
#include "vantro/policy_core/analysis.hpp"
#include "vantro/policy_core/policy.hpp"
#include "vantro/policy_core/posix_paths.hpp"
#include "vantro/policy_core/text.hpp"
#include "vantro/policy_core/windows/paths.hpp"

namespace vantro::policy_core {
namespace {

const char* const kProtectedDelete = "builtin:protected-delete";
const char* const kProtectedWrite = "builtin:protected-write";
const char* const kGitControl = "builtin:git-control";
const char* const kRunsLater = "builtin:runs-later";

bool looks_windows(std::string_view p) {
  return (p.size() >= 2 && p[1] == ':') || (p.size() >= 2 && p[0] == '\\' && p[1] == '\\');
}

// Whole-component test that a drive or UNC path lies inside or at an entry (or, with `ancestors`, holds one);
// the path is normalised once for all entries.
bool windows_touches(std::string_view path, const std::vector<std::string>& entries, bool ancestors) {
  const auto a = windows::normalize_windows_path(path);
  if (a.kind != windows::WinPath::Kind::Absolute) return false;
  for (const auto& e : entries) {
    const auto b = windows::normalize_windows_path(e);
    if (b.kind != windows::WinPath::Kind::Absolute) continue;
    if (a.absolute.starts_with(b.absolute) || (ancestors && b.absolute.starts_with(a.absolute))) return true;
  }
  return false;
}

std::string join_ids(const std::vector<std::string>& ids) { return join(ids, ", "); }

bool exec_rule_matches(const ExecRule& r, const Exec& e) {
  // Every judged program meets every exec rule: the wildcard is told by its one character, not by a compare.
  const bool any_program = r.head.size() == 1 && r.head[0] == '*';
  if (!any_program && !common::ascii_iequals(r.head, e.head)) return false;
  if (r.known_forms_only && !e.known_form) return false;
  // A known form stays known whatever its words turn out to be.
  if (r.effect == Effect::allow && r.require_static_args && e.dynamic_args && !r.known_forms_only) return false;
  const std::size_t count = e.args.empty() ? 0 : e.args.size() - 1;
  auto arg = [&](std::size_t k) -> const std::string& { return e.args[k + 1]; };
  if (r.args) {
    if (r.args->size() != count) return false;
    for (std::size_t k = 0; k < count; ++k)
      if ((*r.args)[k] != "*" && (*r.args)[k] != arg(k)) return false;
  }
  if (r.args_prefix) {
    if (r.args_prefix->size() > count) return false;
    for (std::size_t k = 0; k < r.args_prefix->size(); ++k)
      if ((*r.args_prefix)[k] != "*" && (*r.args_prefix)[k] != arg(k)) return false;
  }
  return true;
}

PolicyEvaluation judge_each(const Policy& policy, Operations operations);

bool has_access(const std::vector<Access>& list, Access a) {
  return std::find(list.begin(), list.end(), a) != list.end();
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text) {
  // The literal head of the pattern must start the text: most rules fail here, cheaply.
  const std::size_t head = std::min(pattern.find_first_of("*?"), pattern.size());
  if (text.substr(0, head) != pattern.substr(0, head)) return false;
  if (head == pattern.size()) return text.size() == head;
  // reach[t]: the pattern read so far can end at text position t. One pass per pattern byte.
  const std::size_t n = text.size();
  std::vector<char> reach(n + 1, 0), next(n + 1, 0);
  reach[0] = 1;
  std::size_t p = 0;
  while (p < pattern.size()) {
    std::fill(next.begin(), next.end(), 0);
    if (pattern.substr(p, 2) == "**") {
      bool any = false;
      for (std::size_t t = 0; t <= n; ++t) {
        any = any || reach[t];
        next[t] = any;
      }
      p += 2;
    } else if (pattern[p] == '*') {
      // One sweep: a start reached since the last slash extends to here.
      bool run = false;
      for (std::size_t t = 0; t <= n; ++t) {
        run = run || reach[t];
        next[t] = run;
        if (t < n && text[t] == '/') run = false;
      }
      ++p;
    } else {
      const char c = pattern[p];
      for (std::size_t t = 0; t < n; ++t)
        if (reach[t] && (c == '?' ? text[t] != '/' : text[t] == c)) next[t + 1] = 1;
      ++p;
    }
    reach.swap(next);
  }
  return reach[n] != 0;
}

namespace {

// Most rules' literal heads part from a drive path within its first bytes: tell so before lowering and copying
// both. Only plain ASCII is compared here; anything else is left to the full match.
bool literal_heads_differ(std::string_view pattern, std::string_view path) {
  const auto fold = [](unsigned char c) {
    if (c == '\\') return static_cast<unsigned char>('/');
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
  };
  for (std::size_t k = 0; k < pattern.size() && k < path.size(); ++k) {
    const auto a = static_cast<unsigned char>(pattern[k]), b = static_cast<unsigned char>(path[k]);
    if (a == '*' || a == '?' || a >= 0x80 || b >= 0x80) return false;
    if (fold(a) != fold(b)) return true;
  }
  return false;
}

}  // namespace

bool path_rule_matches(const std::optional<Zone>& zone, const std::optional<std::string>& glob,
                       const ResolvedPath& target) {
  if (zone && *zone != target.zone) return false;
  if (!glob) return true;
  if (!target.resolved) return false;
  const std::string& resolved = *target.resolved;
  const bool drive = resolved.size() >= 2 && resolved[1] == ':';
  if (!drive && resolved.find('\\') == std::string::npos && glob->find('\\') == std::string::npos)
    return glob_match(*glob, resolved);
  if (drive && literal_heads_differ(*glob, resolved)) return false;
  std::string path = resolved, pattern = *glob;
  std::replace(path.begin(), path.end(), '\\', '/');
  std::replace(pattern.begin(), pattern.end(), '\\', '/');
  if (drive) return glob_match(unicode_lower(pattern), unicode_lower(path));
  return glob_match(pattern, path);
}

// A deletion's wildcard that a repository's folder matches (".g?t", "*git"), as the shells that delete hidden
// folders by a pattern expand it; a bare "*" empties a folder and is judged as such.
bool pattern_names_a_git_folder(std::string_view path) {
  if (path.find_first_of("*?") == std::string_view::npos) return false;
  for (std::size_t at = 0; at <= path.size();) {
    const std::size_t end = std::min(path.find_first_of("/\\", at), path.size());
    const std::string_view piece = path.substr(at, end - at);
    at = end + 1;
    if (piece == "*" || piece.find_first_of("*?") == std::string_view::npos) continue;
    if (glob_match(common::ascii_lower(piece), ".git")) return true;
  }
  return false;
}

std::optional<OperationDecision> protected_path_decision(const Policy& policy, const Operation& op) {
  const auto* access = std::get_if<PathAccess>(&op);
  if (!access || !access->target.resolved || access->access == Access::read) return std::nullopt;
  const std::string& path = *access->target.resolved;
  auto touches = [&](const std::vector<std::string>& entries, bool ancestors) {
    if (looks_windows(path)) return windows_touches(path, entries, ancestors);
    const std::string at = normalize_path_lexically(path);
    for (const auto& e : entries) {
      if (looks_windows(e)) continue;  // a drive path never holds nor lies below a POSIX one
      const std::string entry = normalize_path_lexically(e);
      if (path_starts_with(at, entry) || (ancestors && path_starts_with(entry, at))) return true;
    }
    return false;
  };
  if (access->access == Access::delete_) {
    if (touches(policy.protected_delete, true))
      return OperationDecision{{kProtectedDelete}, "delete target would remove a protected directory", Effect::deny};
    if (touches(policy.protected_write, true))
      return OperationDecision{
          {kProtectedWrite}, "target is a protected policy file; rules cannot auto-approve writing it", Effect::ask};
    // Any repository's own folder, however spelled or cased: what it holds is the history, not a build's output.
    if ((path.find_first_of("gG") != std::string::npos && in_git_folder(path)) || pattern_names_a_git_folder(path))
      return OperationDecision{
          {kGitControl}, "delete target is inside a .git folder; its history would be lost", Effect::ask};
    return std::nullopt;
  }
  if (touches(policy.protected_write, false))
    return OperationDecision{
        {kProtectedWrite}, "target is a protected policy file; rules cannot auto-approve writing it", Effect::ask};
  if (in_git_folder(path))
    return OperationDecision{
        {kGitControl}, "target is inside a .git folder; its settings and hooks can run programs", Effect::ask};
  // The list names folders with "/", as Windows paths do with "\".
  std::string slashed;
  if (path.find('\\') != std::string::npos) {
    slashed = path;
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
  }
  if (common::is_runs_later_path(slashed.empty() ? path : slashed))
    return OperationDecision{
        {kRunsLater}, "target is a file that editors, hooks or tools run later; writing it writes code", Effect::ask};
  return std::nullopt;
}

OperationDecision Policy::evaluate_operation(const Operation& op) const {
  auto protected_decision = protected_path_decision(*this, op);
  if (protected_decision && protected_decision->effect == Effect::deny) return *protected_decision;

  std::vector<std::pair<const std::string*, Effect>> matches;
  const char* builtin = nullptr;
  if (const auto* e = std::get_if<Exec>(&op)) {
    for (const auto& r : exec)
      if (exec_rule_matches(r, *e)) matches.emplace_back(&r.id, r.effect);
    if (is_privilege_escalation(e->head)) builtin = "privilege escalation always requires approval";
  } else if (const auto* p = std::get_if<PathAccess>(&op)) {
    for (const auto& r : paths)
      if (has_access(r.access, p->access) && path_rule_matches(r.zone, r.glob, p->target))
        matches.emplace_back(&r.id, r.effect);
    if (p->target.zone == Zone::sensitive) builtin = "sensitive path requires approval";
    else if (p->access != Access::read && p->target.zone == Zone::unresolved)
      builtin = "unresolved write/delete target requires approval";
  } else if (const auto* s = std::get_if<Script>(&op)) {
    for (const auto& r : scripts)
      if (path_rule_matches(r.zone, r.glob, s->target)) matches.emplace_back(&r.id, r.effect);
    if (s->target.zone == Zone::sensitive) builtin = "sensitive path requires approval";
    else if (!s->target.resolved) builtin = "unresolved script requires approval";
  } else if (const auto* c = std::get_if<Cwd>(&op)) {
    for (const auto& r : paths)
      if (has_access(r.access, Access::read) && path_rule_matches(r.zone, r.glob, c->target))
        matches.emplace_back(&r.id, r.effect);
    if (c->target.zone == Zone::sensitive) builtin = "sensitive path requires approval";
  } else {
    builtin = "unknown operation always requires approval";
  }

  OperationDecision d;
  if (matches.empty()) {
    d.effect = default_effect;
    d.reason = "no rule matched; using default " + std::string(effect_name(default_effect));
  } else {
    d.effect = Effect::allow;
    for (const auto& m : matches) d.effect = std::max(d.effect, m.second);
    for (const auto& m : matches)
      if (m.second == d.effect) d.rule_ids.push_back(*m.first);
    d.reason = "matched " + std::to_string(d.rule_ids.size()) + " rule(s): " + join_ids(d.rule_ids);
  }
  if (builtin) {
    if (d.effect == Effect::ask) {
      d.reason = builtin;
    } else if (d.effect == Effect::allow) {
      d.effect = Effect::ask;
      d.rule_ids.clear();
      d.reason = builtin;
    }
  }
  if (protected_decision && d.effect == Effect::allow) return *protected_decision;
  return d;
}

std::expected<PolicyEvaluation, PolicyError> Policy::evaluate_operations(Operations operations) const {
  if (auto v = validate(); !v) return std::unexpected(v.error());
  return judge_each(*this, std::move(operations));
}

PolicyEvaluation command_rule_evaluation(const Policy& policy, Effect effect, std::vector<std::string> rule_ids,
                                         Operations operations) {
  PolicyEvaluation result;
  const std::string reason = "command rule(s) matched: " + join_ids(rule_ids) + " — op-level analysis skipped";
  result.effect = operations.empty() ? effect : Effect::allow;
  for (const auto& op : operations) {
    auto protected_decision = protected_path_decision(policy, op);
    if (protected_decision && protected_decision->effect > effect) result.decisions.push_back(*protected_decision);
    else result.decisions.push_back(OperationDecision{rule_ids, reason, effect});
    result.effect = std::max(result.effect, result.decisions.back().effect);
  }
  result.operations = std::move(operations);
  return result;
}

namespace {

// The full pass over simple commands, or none when one of them matches no rule.
std::optional<PolicyEvaluation> command_rule_verdict(const detail::PreparedRules& rules, std::string_view command,
                                                     Operations& operations) {
  const auto& commands = rules.policy.commands;
  auto simple = parse_simple_commands(command);
  if (!simple || simple->empty()) return std::nullopt;
  std::vector<detail::CandidateCommand> candidates;
  candidates.reserve(simple->size());
  for (const auto& c : *simple) candidates.push_back(detail::prepare_candidate(c));
  for (const auto& c : candidates)
    for (std::size_t k = 0; k < commands.size(); ++k)
      if (commands[k].effect == Effect::deny && detail::command_matches(rules.commands[k], commands[k], c))
        return command_rule_evaluation(rules.policy, Effect::deny, {commands[k].id}, std::move(operations));
  Effect running = Effect::allow;
  std::vector<std::string> ids;
  std::vector<std::size_t> hits;
  for (const auto& c : candidates) {
    hits.clear();
    for (std::size_t k = 0; k < commands.size(); ++k)
      if (detail::command_matches(rules.commands[k], commands[k], c)) hits.push_back(k);
    if (hits.empty()) return std::nullopt;
    Effect v = Effect::allow;
    for (auto k : hits) v = std::max(v, commands[k].effect);
    running = std::max(running, v);
    for (auto k : hits)
      if (commands[k].effect == v && std::find(ids.begin(), ids.end(), commands[k].id) == ids.end())
        ids.push_back(commands[k].id);
  }
  return command_rule_evaluation(rules.policy, running, std::move(ids), std::move(operations));
}

PolicyEvaluation judge_each(const Policy& policy, Operations operations) {
  PolicyEvaluation result;
  result.effect = operations.empty() ? Effect::ask : Effect::allow;
  result.decisions.reserve(operations.size());
  for (const auto& op : operations) {
    result.decisions.push_back(policy.evaluate_operation(op));
    result.effect = std::max(result.effect, result.decisions.back().effect);
  }
  result.operations = std::move(operations);
  return result;
}

}  // namespace

std::expected<PreparedPolicy, PolicyError> PreparedPolicy::prepare(Policy policy) {
  auto rules = std::make_shared<detail::PreparedRules>();
  if (auto v = detail::validate_policy(policy, &rules->commands); !v) return std::unexpected(v.error());
  rules->policy = std::move(policy);
  return PreparedPolicy(std::move(rules));
}

const Policy& PreparedPolicy::policy() const { return rules_->policy; }

PolicyEvaluation PreparedPolicy::evaluate_command(ShellDialect dialect, std::string_view command, std::string_view cwd,
                                                  std::string_view workspace_root, std::string_view home) const {
  Operations operations = analyze_command(dialect, command, cwd, workspace_root, home);
  if (dialect == ShellDialect::posix && !rules_->policy.commands.empty())
    if (auto verdict = command_rule_verdict(*rules_, command, operations)) return std::move(*verdict);
  auto result = judge_each(rules_->policy, std::move(operations));
  // The analysis records everything a line runs, reads, writes or cannot follow: a line with nothing recorded
  // only prints or changes nothing ("Write-Output done", cmd's lone "cd", a comment).
  if (result.operations.empty()) result.effect = Effect::allow;
  return result;
}

PolicyEvaluation PreparedPolicy::evaluate_operations(Operations operations) const {
  return judge_each(rules_->policy, std::move(operations));
}

std::expected<PolicyEvaluation, PolicyError> Policy::evaluate_command(ShellDialect dialect, std::string_view command,
                                                                      std::string_view cwd,
                                                                      std::string_view workspace_root,
                                                                      std::string_view home) const {
  auto prepared = PreparedPolicy::prepare(*this);
  if (!prepared) return std::unexpected(prepared.error());
  return prepared->evaluate_command(dialect, command, cwd, workspace_root, home);
}

}  // namespace vantro::policy_core
