#pragma once
// The operation records every analyser produces and the evaluation judges.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vantro::policy_core {

// Ordered by restrictiveness: the greatest wins wherever effects are combined.
enum class Effect : std::uint8_t { allow = 0, ask = 1, deny = 2 };
enum class Access : std::uint8_t { read = 0, write = 1, delete_ = 2 };
enum class Zone : std::uint8_t {
  workspace = 0,
  home = 1,
  system = 2,
  sensitive = 3,
  network = 4,
  provider = 5,
  other = 6,
  unresolved = 7
};
enum class ShellDialect : std::uint8_t { posix = 0, cmd = 1, powershell = 2 };

std::string_view effect_name(Effect e);
std::string_view access_name(Access a);
std::string_view zone_name(Zone z);
std::optional<Effect> effect_from_name(std::string_view name);
std::optional<Access> access_from_name(std::string_view name);
std::optional<Zone> zone_from_name(std::string_view name);

struct ResolvedPath {
  std::string raw;                      // as written (display text when not static)
  std::optional<std::string> resolved;  // absolute, normalised; absent when not determined
  Zone zone = Zone::unresolved;
  bool operator==(const ResolvedPath&) const = default;
};

struct Exec {
  std::string head;
  std::vector<std::string> args;  // the command word as written first
  bool dynamic_args = false;
  // The program and its options are a form known to stay read-only or inside the workspace.
  bool known_form = false;
  bool operator==(const Exec&) const = default;
};
struct PathAccess {
  ResolvedPath target;
  Access access = Access::read;
  bool operator==(const PathAccess&) const = default;
};
struct Script {
  std::string interpreter;
  ResolvedPath target;
  bool operator==(const Script&) const = default;
};
struct Cwd {
  ResolvedPath target;
  bool operator==(const Cwd&) const = default;
};
struct Opaque {
  std::string reason;
  std::string snippet;
  bool operator==(const Opaque&) const = default;
};

using Operation = std::variant<Exec, PathAccess, Script, Cwd, Opaque>;
using Operations = std::vector<Operation>;

}  // namespace vantro::policy_core
