#pragma once
// The rule records of a policy document.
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

  // Compiles the pattern on each call (PreparedPolicy compiles once); a pattern that does not compile
  // matches nothing.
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
  // Matches only programs in a known-safe form (the built-in default's allow rule).
  bool known_forms_only = false;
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
// The same match as CommandRule::matches, against an already compiled pattern. Takes at most
// (pattern words + 1) x (command words + 1) steps, whatever the number of `**` words.
// (PreparedPolicy, in policy.hpp, compiles a policy's patterns once for many calls.)
bool pattern_matches(const SimpleCommand& pattern, const CommandRule& rule, const SimpleCommand& candidate);
// The simple commands of a POSIX line; none when it does not parse, holds other constructs or is
// longer than kMaxCommandBytes.
std::optional<std::vector<SimpleCommand>> parse_simple_commands(std::string_view text);

}  // namespace vantro::policy_core
