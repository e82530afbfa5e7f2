// Tool-call evaluation: path operations per tool, the shell path, and the verdict.
#include "vantro/permissions/evaluator.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>

#include "vantro/codec/codec.hpp"
#include "vantro/common/overloaded.hpp"
#include "vantro/common/paths.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/permissions/confinement_policy.hpp"
#include "vantro/permissions/review_view.hpp"
#include "vantro/permissions/risk.hpp"
#include "vantro/policy_core/posix_paths.hpp"

namespace vantro::permissions {
namespace {

using codec::JsonDocument;
using policy_core::Access;
using policy_core::Effect;
using policy_core::Operations;
using policy_core::PolicyEvaluation;
using policy_core::Zone;

constexpr std::string_view kProtectedWrite = "builtin:protected-write";

struct ShellArgs {
  std::string command;
  std::optional<std::string> path;
};
constexpr auto describe(codec::tag_t<ShellArgs>) {
  using namespace codec;
  return record<ShellArgs>("ShellArgs", required("command", &ShellArgs::command), nullable("path", &ShellArgs::path));
}

std::string text(const std::filesystem::path& p) { return common::utf8_lossy(p.string()); }

std::optional<std::string> string_member(const JsonDocument& args, std::string_view key) {
  if (!args.is_object()) return std::nullopt;
  const auto* v = args.find(key);
  if (!v || !v->is_string()) return std::nullopt;
  return std::string(v->as_string());
}

// The argument keys that name paths, whatever the tool: one path each, or a list of them.
constexpr std::array<std::string_view, 8> kPathKeys = {"path",        "to",    "file_path", "source",
                                                       "destination", "input", "output",    "subtitle"};
constexpr std::array<std::string_view, 1> kPathListKeys = {"inputs"};

// Every path an argument of `key` names: its string, or the strings of its list.
std::vector<std::string> path_values(const JsonDocument& args, std::string_view key) {
  std::vector<std::string> out;
  if (!args.is_object()) return out;
  const auto* v = args.find(key);
  if (!v) return out;
  if (v->is_string()) out.emplace_back(v->as_string());
  if (v->is_array())
    for (const auto& item : v->as_array())
      if (item.is_string()) out.emplace_back(item.as_string());
  return out;
}

std::vector<std::pair<std::string_view, std::string>> all_path_values(const JsonDocument& args) {
  std::vector<std::pair<std::string_view, std::string>> out;
  for (std::string_view key : kPathKeys)
    for (auto& p : path_values(args, key)) out.emplace_back(key, std::move(p));
  for (std::string_view key : kPathListKeys)
    for (auto& p : path_values(args, key)) out.emplace_back(key, std::move(p));
  return out;
}

// The system reads a path or a command only up to a NUL character: what it would use is not the text judged.
PolicyVerdict nul_refusal(std::string_view key) {
  return verdict::Reject{fmt::format("`{}` holds a NUL character, where the system would cut it short", key)};
}

bool true_member(const JsonDocument& args, std::string_view key) {
  if (!args.is_object()) return false;
  const auto* v = args.find(key);
  return v && v->is_bool() && v->as_bool();
}

std::optional<policy_core::ShellDialect> dialect_of(ShellBackend b) {
  switch (b) {
    case ShellBackend::Posix: return policy_core::ShellDialect::posix;
    case ShellBackend::Powershell: return policy_core::ShellDialect::powershell;
    case ShellBackend::Cmd: return policy_core::ShellDialect::cmd;
    case ShellBackend::None: return std::nullopt;
  }
  return std::nullopt;
}

// The first reason a protected file gives, from the evaluation or from the operations themselves: the
// policy language reports a protected write only where a rule would have allowed it.
std::optional<std::string> protected_write_reason(const policy_core::Policy& policy, const PolicyEvaluation& d) {
  for (const auto& r : d.decisions)
    for (const auto& id : r.rule_ids)
      if (id == kProtectedWrite) return r.reason;
  for (const auto& op : d.operations)
    if (auto p = policy_core::protected_path_decision(policy, op); p && p->effect == Effect::ask) return p->reason;
  return std::nullopt;
}

// Whether grants alone allowed every operation of the call (no other rule had a say in any of them).
bool allowed_by_grants(const PolicyEvaluation& d) {
  if (d.effect != Effect::allow || d.decisions.empty()) return false;
  return std::ranges::all_of(d.decisions, [](const policy_core::OperationDecision& r) {
    return !r.rule_ids.empty() &&
           std::ranges::all_of(r.rule_ids, [](const std::string& id) { return id.starts_with("grant:"); });
  });
}

// An ask that a rule of the user (not the default) asked for.
bool explicit_ask(const PolicyEvaluation& d) {
  for (const auto& r : d.decisions)
    if (r.effect == Effect::ask && !r.rule_ids.empty()) return true;
  return false;
}

// The workspace paths a call deletes, or writes where something stands already: what it would lose.
std::vector<std::string> lost_targets(const PolicyEvaluation& decision) {
  std::vector<std::string> out;
  for (const auto& op : decision.operations) {
    const auto* p = std::get_if<policy_core::PathAccess>(&op);
    if (!p || p->access == Access::read || !p->target.resolved || p->target.zone != Zone::workspace) continue;
    // "{}" stands for what a command finds below a folder (find -delete, -exec): anything there.
    if (p->target.resolved->ends_with("/{}")) {
      out.push_back(p->target.resolved->substr(0, p->target.resolved->size() - 3));
      continue;
    }
    // A write replaces a file that stands there; into a folder it adds (mkdir, an extraction's folder).
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(*p->target.resolved, ec);
    if (p->access == Access::write && (!std::filesystem::exists(status) || std::filesystem::is_directory(status)))
      continue;
    out.push_back(*p->target.resolved);
  }
  return out;
}

}  // namespace

policy_core::ResolvedPath resolve_policy_path(const PolicyRequest& request, const std::filesystem::path& home,
                                              std::string_view path) {
  const auto roots = policy_core::PosixRoots::make(text(request.workspace), text(home));
  if (!request.cwd.is_absolute()) return policy_core::classify_unresolved_posix_path(path, path);
  // Read as the tools read it: no shell expands the argument, so a "~" that is not the home shorthand
  // ("~name", "~+") is an ordinary name below the working directory.
  std::string expanded = common::expand_home(path);
  if (expanded.starts_with('~')) expanded.insert(0, "./");
  auto resolved = policy_core::classify_posix_path(roots, expanded, text(request.cwd), false);
  resolved.raw = std::string(path);
  return resolved;
}

std::span<const std::string_view> policy_path_keys() { return kPathKeys; }
std::span<const std::string_view> policy_path_list_keys() { return kPathListKeys; }

std::string_view policy_risk_name(PolicyRisk r) {
  switch (r) {
    case PolicyRisk::Read: return "read";
    case PolicyRisk::Write: return "write";
    case PolicyRisk::High: return "high";
  }
  return "high";
}

std::string_view shell_backend_name(ShellBackend b) {
  switch (b) {
    case ShellBackend::Posix: return "posix";
    case ShellBackend::Powershell: return "powershell";
    case ShellBackend::Cmd: return "cmd";
    case ShellBackend::None: return "none";
  }
  return "none";
}

PolicyEvaluator::PolicyEvaluator(EvaluatorOptions options) : options_(std::move(options)) {
  sources_.dirs = options_.dirs;
  sources_.home = policy_home(options_.dirs);
  sources_.grants = options_.grants;
  sources_.project_trusted = options_.project_trusted;
}

std::expected<std::shared_ptr<const LoadedPolicy>, std::string> PolicyEvaluator::policy_for(
    const PolicyRequest& request, UsedLoad* used) const {
  auto loaded = cache_.load(sources_, request.workspace, request.session_id);
  if (!loaded) return std::unexpected(loaded.error());
  if (used) *used = *loaded;
  for (const auto& w : (*loaded)->warnings) options_.log({PolicyLogLine::Level::Warn, w, {}});
  return loaded;
}

PolicyVerdict PolicyEvaluator::judge(const LoadedPolicy& loaded, const PolicyEvaluation& decision,
                                     std::string_view command, const std::function<JsonDocument()>& context) const {
  auto verdict = judge_rules(loaded.prepared.policy(), decision, command, context);
  // A policy file that did not load may have allowed less: what the rest refuses stays refused, the rest asks.
  if (loaded.load_failure && !std::holds_alternative<verdict::Deny>(verdict) &&
      !std::holds_alternative<verdict::Reject>(verdict))
    return verdict::Ask{*loaded.load_failure};
  return verdict;
}

PolicyVerdict PolicyEvaluator::judge_rules(const policy_core::Policy& policy, const PolicyEvaluation& decision,
                                           std::string_view command,
                                           const std::function<JsonDocument()>& context) const {
  if (auto risk = assess_risk(decision, command)) return verdict::Deny{std::move(*risk)};
  if (auto reason = protected_write_reason(policy, decision)) return verdict::Ask{std::move(*reason)};
  // The rules that let the project's code run unasked count on the kernel to bound what that code does.
  if (decision.effect == Effect::allow && !commands_confined() && runs_project_code(decision))
    return verdict::Ask{"the command runs the project's code, and this system cannot confine it (no Landlock)"};
  switch (decision.effect) {
    case Effect::allow: return verdict::Allow{};
    case Effect::deny: return verdict::Deny{decision_reason_text(decision)};
    case Effect::ask: break;
  }
  // A rule that says ask means the user; the model reviews only what no rule decided.
  if (explicit_ask(decision)) return verdict::Ask{decision_reason_text(decision)};
  return verdict::Review{decision_reason_text(decision), context()};
}

PolicyVerdict PolicyEvaluator::evaluate(const PolicyRequest& request) const { return evaluate(request, nullptr); }

PolicyVerdict PolicyEvaluator::evaluate(const PolicyRequest& request, UsedLoad* used) const {
  if (request.tool == "shell") return evaluate_shell(request, used);
  JsonDocument args;
  codec::RecordReadError error;
  if (!codec::parse_json(request.args, args, error)) return verdict::Reject{error.message()};
  for (const auto& [key, p] : all_path_values(args))
    if (p.find('\0') != std::string::npos) return nul_refusal(key);

  Operations ops;
  auto add = [&](std::string_view key, Access access, bool dot_fallback = false) {
    if (auto p = string_member(args, key)) {
      ops.push_back(policy_core::PathAccess{resolve_policy_path(request, sources_.home, *p), access});
    } else if (dot_fallback) {
      ops.push_back(policy_core::PathAccess{resolve_policy_path(request, sources_.home, "."), access});
    } else {
      ops.push_back(policy_core::Opaque{fmt::format("required path field `{}` is missing or is not a string", key),
                                        request.args});
    }
  };
  const std::string& t = request.tool;
  if (t == "glob" || t == "grep" || t == "list_dir") {
    add("path", Access::read, true);
  } else if (t == "read_file" || t == "data_analyze") {
    add("path", Access::read);
  } else if (t == "edit" || t == "write_file") {
    add("path", Access::write);
  } else if (t == "delete_file") {
    add("path", Access::delete_);
  } else if (t == "copy_file" || t == "move_file") {
    add("path", Access::read);
    if (t == "move_file") add("path", Access::delete_);
    add("to", Access::write);
    if (true_member(args, "overwrite")) add("to", Access::delete_);
  } else {
    return evaluate_other_tool(request, args, used);
  }
  return evaluate_file_tool(request, args, std::move(ops), used);
}

PolicyVerdict PolicyEvaluator::evaluate_file_tool(const PolicyRequest& request, const JsonDocument& args,
                                                  Operations operations, UsedLoad* used) const {
  auto policy = policy_for(request, used);
  if (!policy) return verdict::Ask{policy.error()};
  const auto decision = (*policy)->prepared.evaluate_operations(std::move(operations));
  return unless_uncaptured(request, decision,
                           judge(**policy, decision, "", [&] { return file_review_context(request, decision, args); }));
}

PolicyVerdict PolicyEvaluator::evaluate_other_tool(const PolicyRequest& request, const JsonDocument& args,
                                                   UsedLoad* used) const {
  std::vector<policy_core::ResolvedPath> paths;
  for (const auto& [key, p] : all_path_values(args)) paths.push_back(resolve_policy_path(request, sources_.home, p));
  for (const auto& p : paths)
    if (p.zone == Zone::sensitive) return verdict::Deny{"operation targets credential-bearing data"};
  if (request.risk != PolicyRisk::Read)
    for (const auto& p : paths)
      if (p.zone == Zone::system) return verdict::Deny{"write/delete targets an operating-system directory"};
  if (request.risk == PolicyRisk::Read || request.tool == "db" || request.tool == "create_agent")
    return verdict::Allow{};
  // A user whose policy default is deny refuses what no rule can judge, here as everywhere.
  auto policy = policy_for(request, used);
  if (!policy) return verdict::Ask{policy.error()};
  if ((*policy)->prepared.policy().default_effect == Effect::deny)
    return verdict::Deny{"the tool has side effects that no rule covers; the policy default is deny"};
  if ((*policy)->load_failure) return verdict::Ask{*(*policy)->load_failure};
  JsonDocument listed = JsonDocument::array();
  for (const auto& p : paths)
    if (p.resolved) listed.push_back(JsonDocument(*p.resolved));
  JsonDocument context = JsonDocument::object({{"tool", JsonDocument(request.tool)},
                                               {"risk", JsonDocument(policy_risk_name(request.risk))},
                                               {"workspace", JsonDocument(text(request.workspace))},
                                               {"cwd", JsonDocument(text(request.cwd))},
                                               {"paths", std::move(listed)},
                                               {"args", review_args_view(request.tool, args)}});
  return verdict::Review{paths.empty() ? "the tool has side effects that deterministic path policy cannot classify"
                                       : "operation writes or deletes outside the workspace",
                         std::move(context)};
}

PolicyVerdict PolicyEvaluator::evaluate_shell(const PolicyRequest& request, UsedLoad* used) const {
  const auto dialect = dialect_of(options_.shell_backend);
  if (!dialect) return verdict::Ask{"the configured shell backend is unavailable"};
  auto args = codec::read_json<ShellArgs>(request.args);
  if (!args) return verdict::Reject{args.error().message()};
  if (args->command.find('\0') != std::string::npos) return nul_refusal("command");
  if (args->path && args->path->find('\0') != std::string::npos) return nul_refusal("path");
  std::string dir = text(request.cwd);
  // Read as the shell tool reads it: "~" is the home folder, and a link on the way is followed before a ".."
  // climbs out of it (a lexical reading would judge "link/.." as the folder holding the link).
  if (args->path) dir = text(common::resolve_physical_path(request.cwd / common::expand_home(*args->path)));
  auto policy = policy_for(request, used);
  if (!policy) return verdict::Ask{policy.error()};
  const auto& prepared = (*policy)->prepared;
  const auto decision =
      prepared.evaluate_command(*dialect, args->command, dir, text(request.workspace), text(sources_.home));
  return with_reach(decision, unless_uncaptured(request, decision, judge(**policy, decision, args->command, [&] {
                                                  return command_review_context(options_.shell_backend, args->command,
                                                                                dir, decision);
                                                })));
}

PolicyVerdict PolicyEvaluator::with_reach(const policy_core::PolicyEvaluation& decision, PolicyVerdict verdict) {
  const bool outside = has_outside_effect(decision);
  std::visit(common::Overloaded{
                 [&](verdict::Allow& v) { v.full_access = outside && allowed_by_grant(decision); },
                 [&](verdict::Ask& v) { v.full_access = outside; },
                 [&](verdict::Review& v) { v.full_access = outside; },
                 [](auto&) {},
             },
             verdict);
  return verdict;
}

PolicyVerdict PolicyEvaluator::unless_uncaptured(const PolicyRequest& request,
                                                 const policy_core::PolicyEvaluation& decision,
                                                 PolicyVerdict verdict) const {
  if (!options_.uncaptured ||
      !(std::holds_alternative<verdict::Allow>(verdict) || std::holds_alternative<verdict::Review>(verdict)))
    return verdict;
  // The user already allowed this very command, after this same question: the grant is what they answered.
  if (allowed_by_grants(decision)) return verdict;
  const std::vector<std::string> targets = lost_targets(decision);
  if (targets.empty()) return verdict;
  if (auto lost = options_.uncaptured(request, targets))
    return verdict::Ask{fmt::format(
        "the call deletes or overwrites {}, which no checkpoint holds (the snapshot rules leave it out): undo cannot "
        "bring it back",
        *lost)};
  return verdict;
}

}  // namespace vantro::permissions
