// The built-in default policy and validation.
#include <cstdlib>

#include "policy_internal.hpp"
#include "vantro/common/ascii.hpp"
#include "vantro/policy_core/policy.hpp"
#include "vantro/policy_core/posix_paths.hpp"
#include "vantro/policy_core/text.hpp"
#include "vantro/policy_core/windows/paths.hpp"

namespace vantro::policy_core {
namespace {

std::string absolute_normalized(std::string_view text) {
  if (!text.empty() && text[0] == '/') return normalize_path(text);
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  std::string base = ec ? std::string("/") : cwd.string();
  return normalize_path(base + "/" + std::string(text));
}

// An XDG variable, or the home-relative default when it is unset, empty or relative
// (a relative entry would make the whole combined policy fail validation).
std::string base_dir(const char* variable, const std::string& home, std::string_view fallback) {
  const char* value = std::getenv(variable);
  if (value && value[0] == '/') return value;
  return home + "/" + std::string(fallback);
}

bool is_absolute_path(std::string_view p) {
  if (!p.empty() && p[0] == '/') return true;
  auto w = windows::normalize_windows_path(p);
  if (w.kind != windows::WinPath::Kind::Absolute) return false;
  return std::holds_alternative<windows::UncRoot>(w.absolute.root) || (p.size() >= 3 && (p[2] == '\\' || p[2] == '/'));
}

}  // namespace

bool is_privilege_escalation(std::string_view program) {
  if (const auto slash = program.find_last_of("/\\"); slash != std::string_view::npos) program.remove_prefix(slash + 1);
  if (program.size() > 4 && common::ascii_iequals(program.substr(program.size() - 4), ".exe")) program.remove_suffix(4);
  char lower[10];
  if (program.size() < 2 || program.size() > sizeof lower) return false;
  for (std::size_t k = 0; k < program.size(); ++k) lower[k] = common::ascii_lower(program[k]);
  const std::string_view name(lower, program.size());
  // pkexec and run0 are the desktop's and systemd's sudo; the others raise a Windows command to an
  // administrator's or the system's account.
  for (std::string_view n : {"sudo", "doas", "su", "pkexec", "run0", "gsudo", "runas", "psexec", "psexec64", "paexec",
                             "nircmd", "nircmdc", "elevate", "wsudo", "hstart", "hstart64", "efficient"})
    if (name == n) return true;
  return false;
}

Policy Policy::builtin_default(std::string_view workspace_root, std::string_view home, std::string_view app_name) {
  const std::string w = absolute_normalized(workspace_root);
  const std::string h = absolute_normalized(home);
  const std::string n(app_name);
  const std::string data = base_dir("XDG_DATA_HOME", h, ".local/share");
  const std::string config = base_dir("XDG_CONFIG_HOME", h, ".config");
  const std::string cache = base_dir("XDG_CACHE_HOME", h, ".cache");
  const std::string state = base_dir("XDG_STATE_HOME", h, ".local/state");
  Policy p;
  p.default_effect = Effect::ask;
  // Only what is known to stay read-only or inside the workspace: any other program or option is asked about.
  p.exec.push_back(ExecRule{"allow-known-exec", "*", std::nullopt, std::nullopt, Effect::allow, true, true});
  p.paths.push_back(PathRule{"allow-workspace-all",
                             Zone::workspace,
                             std::nullopt,
                             {Access::read, Access::write, Access::delete_},
                             Effect::allow});
  // The system's files every account may read (a file only some may read is of the sensitive zone).
  p.paths.push_back(PathRule{"allow-system-reads", Zone::system, std::nullopt, {Access::read}, Effect::allow});
  p.scripts.push_back(ScriptRule{"allow-workspace-scripts", Zone::workspace, std::nullopt, Effect::allow});
  p.protected_delete = normalize_protected_paths(
      {w + "/.git", h + "/." + n, data + "/" + n, config + "/" + n, cache + "/" + n, state + "/" + n});
  p.protected_write = normalize_protected_paths({config + "/" + n + "/policy.yaml", w + "/." + n + "/policy.yaml"});
  return p;
}

std::expected<void, PolicyError> Policy::validate() const { return detail::validate_policy(*this, nullptr); }

std::expected<void, PolicyError> detail::validate_policy(const Policy& policy,
                                                         std::vector<CompiledCommandPattern>* compiled_out) {
  const auto& [default_effect, commands, exec, paths, scripts, protected_delete, protected_write] = policy;
  auto fail = [](std::string text) { return std::unexpected(PolicyError{std::move(text)}); };
  if (default_effect == Effect::allow) return fail("policy default must be ask or deny");
  for (const auto& r : exec) {
    if (r.id.empty() || r.head.empty()) return fail("exec rule id and head must not be empty");
    if (r.args && r.args_prefix) return fail("exec rule '" + r.id + "' cannot set both args and args_prefix");
    if (r.effect == Effect::allow && is_privilege_escalation(r.head))
      return fail("exec rule '" + r.id + "': " + r.head +
                  " cannot be allowed by an exec rule; use a command rule with an explicit pattern instead");
  }
  std::vector<CompiledCommandPattern> compiled;
  for (const auto& r : commands) {
    if (r.id.empty()) return fail("command rule id must not be empty");
    auto pattern = compile_pattern(r.pattern);
    if (!pattern) return fail("command rule '" + r.id + "': " + pattern.error());
    if (compiled_out) compiled.push_back(prepare_pattern(std::move(*pattern)));
  }
  if (compiled_out) *compiled_out = std::move(compiled);
  for (const auto& r : paths) {
    if (r.id.empty()) return fail("rule id must not be empty");
    if (!r.zone && !r.glob) return fail("rule '" + r.id + "' needs a zone or glob");
    if (r.access.empty()) return fail("path rule '" + r.id + "' has no access values");
    if (r.effect == Effect::allow && r.zone == Zone::unresolved)
      return fail("path rule '" + r.id + "' cannot allow the unresolved zone");
    if (r.effect == Effect::allow && r.zone == Zone::sensitive)
      return fail("path rule '" + r.id + "' cannot allow the sensitive zone");
  }
  for (const auto& r : scripts) {
    if (r.id.empty()) return fail("rule id must not be empty");
    if (!r.zone && !r.glob) return fail("rule '" + r.id + "' needs a zone or glob");
    if (r.effect == Effect::allow && r.zone == Zone::unresolved)
      return fail("script rule '" + r.id + "' cannot allow the unresolved zone");
    if (r.effect == Effect::allow && r.zone == Zone::sensitive)
      return fail("script rule '" + r.id + "' cannot allow the sensitive zone");
  }
  for (const auto& p : protected_delete)
    if (!is_absolute_path(p)) return fail("protected_delete path '" + p + "' must be absolute");
  for (const auto& p : protected_write)
    if (!is_absolute_path(p)) return fail("protected_write path '" + p + "' must be absolute");
  return {};
}

}  // namespace vantro::policy_core
