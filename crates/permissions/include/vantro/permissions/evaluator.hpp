#pragma once
// PolicyEvaluator: judges each tool call against the effective policy, the risk patterns and the
// protected files, hands what the rules cannot decide to the model review under a time limit, and
// writes grants the user gives.
//
// Explicit `ask` rules, protected files and a broken policy always go to the user; only what the
// default leaves undecided goes to the model review. A user's `default: deny` refuses what no rule
// covers.
#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "vantro/common/clock.hpp"
#include "vantro/permissions/grants.hpp"
#include "vantro/permissions/permission.hpp"
#include "vantro/permissions/policy_files.hpp"
#include "vantro/permissions/policy_log.hpp"
#include "vantro/permissions/policy_request.hpp"
#include "vantro/permissions/review.hpp"

namespace vantro::permissions {

// The first of the paths (absolute, inside the request's workspace) that no checkpoint would hold: what the
// snapshot rules leave out at or below it cannot be brought back by undo. The engine answers it from the
// checkpoints' rules; unset, nothing is known to be left out.
using UncapturedPaths =
    std::function<std::optional<std::string>(const PolicyRequest& request, std::span<const std::string> paths)>;

struct EvaluatorOptions {
  ShellBackend shell_backend = ShellBackend::Posix;
  config::AppDirs dirs;
  std::shared_ptr<SecurityReviewer> reviewer;
  std::shared_ptr<const GrantStore> grants;
  ProjectTrust project_trusted;  // unset: no project is trusted
  UncapturedPaths uncaptured;
  std::chrono::seconds review_limit{60};
  PolicyLog log = process_policy_log();
  std::shared_ptr<const common::Clock> clock = common::system_clock();
};

class PolicyEvaluator final : public PermissionPolicy {
 public:
  explicit PolicyEvaluator(EvaluatorOptions options);

  // Never fails: every failure becomes a verdict. Reads the policy and grants files, writes nothing.
  PolicyVerdict evaluate(const PolicyRequest& request) const;

  PermissionOutcome decide(const PolicyRequest& request, std::stop_token stop = {}) override;
  FirstOutcome decide_at_once(const PolicyRequest& request) override;
  void remember(const PolicyRequest& request, transcript::GrantScope scope) override;

  // The permission question for an asked call; the workspace scope is offered only in trusted projects.
  // With `full_access` the question says that the command then runs with the person's full access.
  transcript::InteractionBody permission_request(const PolicyRequest& request, std::string reason,
                                                 bool full_access = false) const;

  const std::filesystem::path& home() const { return sources_.home; }

 private:
  // `used`, when given, is set to the load the verdict was judged by (left unset when none was).
  using UsedLoad = std::shared_ptr<const LoadedPolicy>;
  PolicyVerdict evaluate(const PolicyRequest& request, UsedLoad* used) const;
  PolicyVerdict evaluate_shell(const PolicyRequest& request, UsedLoad* used) const;
  PolicyVerdict evaluate_file_tool(const PolicyRequest& request, const codec::JsonDocument& args,
                                   policy_core::Operations operations, UsedLoad* used) const;
  PolicyVerdict evaluate_other_tool(const PolicyRequest& request, const codec::JsonDocument& args,
                                    UsedLoad* used) const;
  // The effective policy with its warnings logged, or the failure text.
  [[nodiscard]] std::expected<std::shared_ptr<const LoadedPolicy>, std::string> policy_for(const PolicyRequest& request,
                                                                                           UsedLoad* used) const;
  PolicyVerdict judge(const LoadedPolicy& loaded, const policy_core::PolicyEvaluation& decision,
                      std::string_view command, const std::function<codec::JsonDocument()>& context) const;
  // An allowed or reviewed call that deletes or overwrites what no checkpoint holds is put to the user.
  // The question's and the grant's reach: full access only for a command with an effect outside the workspace.
  static PolicyVerdict with_reach(const policy_core::PolicyEvaluation& decision, PolicyVerdict verdict);
  PolicyVerdict unless_uncaptured(const PolicyRequest& request, const policy_core::PolicyEvaluation& decision,
                                  PolicyVerdict verdict) const;
  PolicyVerdict judge_rules(const policy_core::Policy& policy, const policy_core::PolicyEvaluation& decision,
                            std::string_view command, const std::function<codec::JsonDocument()>& context) const;
  PermissionOutcome outcome_of(const PolicyRequest& request, PolicyVerdict verdict, const UsedLoad& used,
                               std::stop_token stop);
  PermissionOutcome after_review(const PolicyRequest& request, const std::string& uncertainty,
                                 const codec::JsonDocument& context, bool full_access, std::stop_token stop);
  // The policy's `confinement` additions for the call's workspace; none when the policy does not load.
  // Those of `used` when the verdict was judged by a load just now.
  std::shared_ptr<const common::ConfinementExtras> confinement_of(const PolicyRequest& request,
                                                                  const UsedLoad& used = nullptr) const;
  void log_decision(const PolicyRequest& request, std::string_view decision, std::string_view reason) const;
  std::vector<std::pair<std::string, std::string>> call_fields(const PolicyRequest& request) const;

  EvaluatorOptions options_;
  PolicySources sources_;
  mutable EffectivePolicyCache cache_;
};

// Classifies one path an argument names, read as the tools read it (common::expand_home), against the
// call's cwd (links of the existing prefix followed); relative to an unknown cwd it stays unresolved.
policy_core::ResolvedPath resolve_policy_path(const PolicyRequest& request, const std::filesystem::path& home,
                                              std::string_view path);

// The argument names the evaluator judges as paths in every tool's call: each names one path, or (the
// list keys) an array of them.
std::span<const std::string_view> policy_path_keys();
std::span<const std::string_view> policy_path_list_keys();

// "allow" / "god mode" decision line for the wrapper.
std::function<void(const PolicyRequest&)> god_mode_logger(PolicyLog log);

// The argument text the log shows: the redacted view, cut to 300 characters.
std::string logged_args(const PolicyRequest& request);

}  // namespace vantro::permissions
