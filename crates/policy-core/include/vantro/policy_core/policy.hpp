#pragma once
// The permission policy: its record, the built-in default, validation, evaluation and YAML form.
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vantro/policy_core/operation.hpp"
#include "vantro/policy_core/rules.hpp"

namespace vantro::policy_core {

namespace detail {
struct PreparedRules;
}

// Every failure of the policy language: one line of plain text for the user and the log.
struct PolicyError {
  std::string text;
  const std::string& message() const { return text; }
  bool operator==(const PolicyError&) const = default;
};

struct OperationDecision {
  std::vector<std::string> rule_ids;
  std::string reason;
  Effect effect = Effect::ask;
  bool operator==(const OperationDecision&) const = default;
};

struct PolicyEvaluation {
  Operations operations;
  std::vector<OperationDecision> decisions;
  Effect effect = Effect::ask;
};

struct Policy {
  Effect default_effect = Effect::ask;  // the document's `default`
  std::vector<CommandRule> commands;
  std::vector<ExecRule> exec;
  std::vector<PathRule> paths;
  std::vector<ScriptRule> scripts;
  std::vector<std::string> protected_delete;
  std::vector<std::string> protected_write;

  bool operator==(const Policy&) const = default;

  // app_name is the name of the application's data folders ("vantro").
  static Policy builtin_default(std::string_view workspace_root, std::string_view home, std::string_view app_name);
  [[nodiscard]] std::expected<void, PolicyError> validate() const;
  // Never writes what parse_policy_yaml refuses: controls, U+0085, U+2028/9 and U+FFFE/U+FFFF are escaped.
  std::string to_yaml() const;

  // Validate and compile the command rules on every call; PreparedPolicy does both once.
  [[nodiscard]] std::expected<PolicyEvaluation, PolicyError> evaluate_command(ShellDialect dialect,
                                                                              std::string_view command,
                                                                              std::string_view cwd,
                                                                              std::string_view workspace_root,
                                                                              std::string_view home) const;
  [[nodiscard]] std::expected<PolicyEvaluation, PolicyError> evaluate_operations(Operations operations) const;
  OperationDecision evaluate_operation(const Operation& op) const;
};

// A policy validated once, with its command-rule patterns compiled once: build it when a policy is
// loaded and judge every call with it. Its verdicts equal Policy::evaluate_command's and
// evaluate_operations'; since the policy is known to be valid they cannot fail. Copies share the
// compiled rules (cheap to copy, safe to use from several threads); the policy inside is fixed.
class PreparedPolicy {
 public:
  // Fails with Policy::validate's message when the policy is invalid.
  [[nodiscard]] static std::expected<PreparedPolicy, PolicyError> prepare(Policy policy);

  const Policy& policy() const;
  PolicyEvaluation evaluate_command(ShellDialect dialect, std::string_view command, std::string_view cwd,
                                    std::string_view workspace_root, std::string_view home) const;
  PolicyEvaluation evaluate_operations(Operations operations) const;

 private:
  explicit PreparedPolicy(std::shared_ptr<const detail::PreparedRules> rules) : rules_(std::move(rules)) {}
  std::shared_ptr<const detail::PreparedRules> rules_;
};

[[nodiscard]] std::expected<Policy, PolicyError> parse_policy_yaml(std::string_view text);
// A path that cannot be read as a file (missing, a folder, no permission, not UTF-8) fails with
// "failed to read {path}: {reason}".
[[nodiscard]] std::expected<Policy, PolicyError> load_policy_file(const std::filesystem::path& path);

std::string quote_yaml_string(std::string_view text);
void write_yaml_string_list(std::string& out, std::string_view key, const std::vector<std::string>& items);

std::optional<OperationDecision> protected_path_decision(const Policy& policy, const Operation& op);
PolicyEvaluation command_rule_evaluation(const Policy& policy, Effect effect, std::vector<std::string> rule_ids,
                                         Operations operations);
bool path_rule_matches(const std::optional<Zone>& zone, const std::optional<std::string>& glob,
                       const ResolvedPath& target);
bool glob_match(std::string_view pattern, std::string_view text);
bool is_privilege_escalation(std::string_view program);

}  // namespace vantro::policy_core
