#pragma once
// The rule records of a policy document.
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vantro/policy_core/operation.hpp"
#include "vantro/policy_core/outcome.hpp"
#include "vantro/policy_core/parser.hpp"

namespace vantro::policy_core {

struct CommandRule {
  std::string id;
  std::string pattern;
  Effect effect = Effect::ask;
  bool require_static_args = true;
  bool allow_substitutions = false;

  // Compiles the pattern on each call; a pattern that does not compile matches nothing.
  bool matches(const SimpleCommand& candidate) const;
  bool operator==(const CommandRule&) const = default;
};

struct ExecRule {
  std::string id;
  std::string head;
  std::optional<std::vector<std::string>> args;
  std::optional<std::vector<std::string>> args_prefix;
  Effect effect = Effect::ask;
  bool require_static_args = true;
  bool operator==(const ExecRule&) const = default;
};

struct PathRule {
  std::string id;
  std::optional<Zone> zone;
  std::optional<std::string> glob;
  std::vector<Access> access;
  Effect effect = Effect::ask;
  bool operator==(const PathRule&) const = default;
};

struct ScriptRule {
  std::string id;
  std::optional<Zone> zone;
  std::optional<std::string> glob;
  Effect effect = Effect::ask;
  bool operator==(const ScriptRule&) const = default;
};

// A pattern compiled into the one simple command it must consist of.
Outcome<SimpleCommand> compile_pattern(std::string_view pattern);
// compile_pattern behind a process-wide cache: policies are judged often with the same rules.
std::shared_ptr<const Outcome<SimpleCommand>> compile_pattern_cached(std::string_view pattern);
std::vector<std::shared_ptr<const Outcome<SimpleCommand>>> compile_patterns_cached(std::span<const CommandRule> rules);
// The same match as CommandRule::matches, against an already compiled pattern.
bool pattern_matches(const SimpleCommand& pattern, const CommandRule& rule, const SimpleCommand& candidate);
// The simple commands of a POSIX line; none when it does not parse or holds other constructs.
std::optional<std::vector<SimpleCommand>> parse_simple_commands(std::string_view text);

}  // namespace vantro::policy_core
