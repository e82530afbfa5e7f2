#pragma once
// The permission policy: its record, the built-in default, validation, evaluation and YAML form.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "vantro/policy_core/operation.hpp"
#include "vantro/policy_core/rules.hpp"

namespace vantro::policy_core {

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
  std::expected<void, PolicyError> validate() const;
  std::string to_yaml() const;

  std::expected<PolicyEvaluation, PolicyError> evaluate_command(ShellDialect dialect, std::string_view command,
                                                                std::string_view cwd,
                                                                std::string_view workspace_root,
                                                                std::string_view home) const;
  std::expected<PolicyEvaluation, PolicyError> evaluate_operations(Operations operations) const;
  OperationDecision evaluate_operation(const Operation& op) const;
};

std::expected<Policy, PolicyError> parse_policy_yaml(std::string_view text);
std::expected<Policy, PolicyError> load_policy_file(const std::filesystem::path& path);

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
