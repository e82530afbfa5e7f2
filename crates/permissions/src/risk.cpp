// The built-in risk patterns, checked after the policy has judged a call.
#include "vantro/permissions/risk.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "vantro/common/ascii.hpp"
#include "vantro/policy_core/text.hpp"

namespace vantro::permissions {
namespace {

using policy_core::Access;
using policy_core::Exec;
using policy_core::PathAccess;
using policy_core::Zone;

bool one_of(std::string_view s, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

std::string_view base_name(std::string_view head) {
  const auto slash = head.find_last_of("/\\");
  return slash == std::string_view::npos ? head : head.substr(slash + 1);
}

// A long option written out or shortened to a unique beginning, as git's option parser accepts; at least
// `shortest` characters after the dashes.
bool long_option(std::string_view arg, std::string_view full, std::size_t shortest) {
  if (!arg.starts_with("--")) return false;
  arg = arg.substr(0, arg.find('='));
  return arg.size() >= shortest + 2 && full.starts_with(arg);
}

// The index of the first word that is not an option, the values of `valued` options given apart skipped.
std::size_t first_operand(const std::vector<std::string_view>& args, std::initializer_list<std::string_view> valued) {
  std::size_t k = 0;
  while (k < args.size() && args[k].starts_with("-")) k += one_of(args[k], valued) ? 2 : 1;
  return k;
}

// A force in any spelling: -f in a cluster, --force and --force-with-lease shortened, a "+" refspec, and the
// pushes that delete remote refs.
bool forced_push(const std::vector<std::string_view>& rest) {
  for (auto a : rest) {
    if (a.starts_with("-") && !a.starts_with("--") && a.find('f') != std::string_view::npos) return true;
    if (a.starts_with("-") && !a.starts_with("--") && a.find('d') != std::string_view::npos) return true;
    if (long_option(a, "--force", 2) || long_option(a, "--force-with-lease", 2) || long_option(a, "--mirror", 2) ||
        long_option(a, "--delete", 3) || long_option(a, "--prune", 3))
      return true;
    if ((a.starts_with("+") || a.starts_with(":")) && a.size() > 1) return true;
  }
  return false;
}

bool dangerous_git(const std::vector<std::string_view>& args) {
  const std::size_t at =
      first_operand(args, {"-C", "-c", "--git-dir", "--work-tree", "--namespace", "--super-prefix", "--config-env"});
  if (at >= args.size()) return false;
  const std::string_view sub = args[at];
  const std::vector<std::string_view> rest(args.begin() + static_cast<std::ptrdiff_t>(at) + 1, args.end());
  auto any = [&](auto&& pred) { return std::any_of(rest.begin(), rest.end(), pred); };
  if (sub == "push") return forced_push(rest);
  if (sub == "filter-branch" || sub == "filter-repo") return true;
  if (sub == "reset") return any([](std::string_view a) { return long_option(a, "--hard", 2); });
  if (sub == "clean")
    return any([](std::string_view a) {
      return a.starts_with("-") && (a.find('f') != std::string_view::npos || a.find('d') != std::string_view::npos);
    });
  return false;
}

// npm takes a unique beginning of a command's name ("npm pub"); the other managers are judged the same way.
bool publishes(std::string_view arg) { return arg.size() >= 2 && std::string_view("publish").starts_with(arg); }

// Hosting CLIs whose bare form deploys, and their deploy verbs.
bool deploys(std::string_view program, const std::vector<std::string_view>& args) {
  if (one_of(program, {"netlify", "flyctl", "fly", "wrangler"}))
    return !args.empty() && (args[0] == "publish" || args[0] == "deploy");
  if (program != "vercel") return false;
  const std::size_t at = first_operand(args, {"--token", "--scope", "-t", "-S", "--cwd", "-A", "--local-config"});
  if (at >= args.size()) return true;
  constexpr std::string_view kOther[] = {"alias",  "bisect", "build",    "certs",   "dev",     "dns",     "domains",
                                         "env",    "git",    "help",     "init",    "inspect", "link",    "list",
                                         "ls",     "login",  "logout",   "logs",    "project", "promote", "pull",
                                         "remove", "rm",     "rollback", "secrets", "switch",  "teams",   "whoami"};
  return std::find(std::begin(kOther), std::end(kOther), args[at]) == std::end(kOther);
}

bool dangerous_operation(std::string_view program, const std::vector<std::string>& words) {
  std::vector<std::string_view> args;
  for (std::size_t k = 1; k < words.size(); ++k) args.push_back(words[k]);
  if (program == "gh") return args.size() >= 2 && args[0] == "release" && args[1] == "create";
  if (program == "git") return dangerous_git(args);
  if (one_of(program, {"npm", "bun", "pnpm", "yarn"})) return std::any_of(args.begin(), args.end(), publishes);
  if (program == "terraform") {
    const std::size_t at = first_operand(args, {});
    return at < args.size() && (args[at] == "destroy" || args[at] == "apply");
  }
  return deploys(program, args);
}

std::optional<std::string> operation_risk(const policy_core::Operation& op) {
  if (const auto* e = std::get_if<Exec>(&op)) {
    const std::string lower = common::ascii_lower(e->head);
    if (one_of(lower, {"su", "sudo", "doas", "mkfs", "halt", "reboot", "crontab", "diskutil", "shutdown", "poweroff",
                       "launchctl", "systemctl"}))
      return fmt::format("dangerous executable `{}` is never auto-reviewed", e->head);
    if (dangerous_operation(lower, e->args))
      return fmt::format("dangerous `{}` operation", policy_core::join(e->args, " "));
  } else if (const auto* p = std::get_if<PathAccess>(&op)) {
    if (p->target.zone == Zone::sensitive)
      return fmt::format("{} targets credential-bearing data", policy_core::access_name(p->access));
    if (p->access != Access::read && p->target.zone == Zone::system)
      return std::string("write/delete targets an operating-system directory");
  }
  return std::nullopt;
}

std::optional<std::string> recursive_delete_risk(const policy_core::Operations& ops) {
  bool recursive = false;
  for (const auto& op : ops) {
    const auto* e = std::get_if<Exec>(&op);
    if (!e || !common::ascii_iequals(e->head, "rm") || e->args.size() < 2) continue;
    for (std::size_t k = 1; k < e->args.size(); ++k) {
      const std::string& a = e->args[k];
      if (a.starts_with("-") && (a.find('r') != std::string::npos || a.find('R') != std::string::npos))
        recursive = true;
    }
  }
  for (const auto& op : ops) {
    const auto* p = std::get_if<PathAccess>(&op);
    if (!p || p->access != Access::delete_ || p->target.zone == Zone::workspace) continue;
    if (recursive) return std::string("recursive deletion outside the workspace");
    return std::nullopt;
  }
  return std::nullopt;
}

constexpr std::array<std::string_view, 4> kFetchers = {"curl ", "wget ", "invoke-webrequest", "invoke-restmethod"};
constexpr std::array<std::string_view, 16> kInterpreters = {
    "sh",   "bash", "zsh",  "dash", "ksh", "pwsh",   "fish", "python",
    "perl", "ruby", "node", "php",  "iex", "source", ".",    "invoke-expression"};

bool interpreter_name(std::string_view word) {
  const auto base = base_name(word);
  for (auto name : kInterpreters)
    if (base == name || (base.starts_with(name) && name.size() > 2 &&
                         base.find_first_not_of("0123456789.", name.size()) == std::string_view::npos))
      return true;
  return false;
}

// "| sh", "|bash", "| python3" and the like somewhere after a fetch.
bool piped_into_interpreter(std::string_view lower) {
  for (std::size_t bar = lower.find('|'); bar != std::string_view::npos; bar = lower.find('|', bar + 1)) {
    if (bar + 1 < lower.size() && lower[bar + 1] == '|') {
      ++bar;
      continue;
    }
    std::size_t start = lower.find_first_not_of(" \t", bar + 1);
    if (start == std::string_view::npos) break;
    std::size_t end = lower.find_first_of(" \t;|&)", start);
    if (interpreter_name(lower.substr(start, end - start))) return true;
  }
  return false;
}

// `bash <(curl …)`, `sh -c "$(curl …)"`, `python3 -c "`wget …`"`.
bool substituted_into_interpreter(std::string_view lower, const policy_core::Operations& ops) {
  bool fetch_substituted = false;
  for (std::string_view opener : {"<(", "$(", "`"})
    for (std::string_view fetch : {"curl", "wget", "iwr", "irm", "invoke-webrequest", "invoke-restmethod"}) {
      const std::string needle = std::string(opener) + std::string(fetch);
      for (std::size_t at = lower.find(needle); at != std::string_view::npos; at = lower.find(needle, at + 1)) {
        const char after = at + needle.size() < lower.size() ? lower[at + needle.size()] : ' ';
        if (after == ' ' || after == '\t') fetch_substituted = true;
      }
    }
  if (!fetch_substituted) return false;
  for (const auto& op : ops)
    if (const auto* e = std::get_if<Exec>(&op); e && interpreter_name(common::ascii_lower(e->head))) return true;
  // The analysis may have left the interpreter opaque: judge the words of the text itself.
  std::size_t start = lower.find_first_not_of(" \t");
  if (start == std::string_view::npos) return false;
  return interpreter_name(lower.substr(start, lower.find_first_of(" \t", start) - start));
}

}  // namespace

std::optional<std::string> assess_risk(const policy_core::PolicyEvaluation& decision, std::string_view command) {
  for (const auto& op : decision.operations)
    if (auto reason = operation_risk(op)) return reason;
  if (auto reason = recursive_delete_risk(decision.operations)) return reason;

  const std::string lower = common::ascii_lower(command);
  const bool fetches = std::any_of(kFetchers.begin(), kFetchers.end(),
                                   [&](std::string_view f) { return lower.find(f) != std::string::npos; }) ||
                       lower.find("iwr ") != std::string::npos || lower.find("irm ") != std::string::npos;
  if (fetches && piped_into_interpreter(lower)) return std::string("downloaded content is piped directly into a shell");
  if (substituted_into_interpreter(lower, decision.operations))
    return std::string("downloaded content is run by an interpreter");
  return std::nullopt;
}

}  // namespace vantro::permissions
