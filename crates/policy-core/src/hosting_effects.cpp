// git's and the hosting tools' network forms: pushing to an address the command names, setting where pushes
// go, serving or mailing the repository, transports that run a program, the hosting tools' verbs that
// change a remote, and the forms that print a token.
#include "effect_words.hpp"
#include "vantro/common/ascii.hpp"
#include "vantro/policy_core/text.hpp"

namespace vantro::policy_core::effects {
namespace {

// Verbs of gh and glab that change what the hosting service holds.
constexpr std::string_view kHostingWrites =
    "create edit delete upload merge close reopen comment review ready lock unlock pin unpin transfer develop set "
    "add rename archive unarchive fork sync rerun cancel enable disable run login logout refresh setup-git import "
    "copy link unlink update note approve revoke item-add item-create item-edit item-delete field-create "
    "field-delete";

// A remote's name as `git remote add` gives it; anything else a push names is an address or a path.
bool remote_name(std::string_view word) {
  if (word.empty() || word[0] == '.' || word[0] == '-') return false;
  for (char c : word)
    if (!(is_ascii_alnum(c) || c == '.' || c == '_' || c == '-')) return false;
  return true;
}

// git's own options before the subcommand: those that take a value given apart from them.
std::size_t subcommand_index(Args args) {
  std::size_t k = 0;
  while (k < args.size() && args[k] && args[k]->starts_with("-")) {
    if (is_one_of(*args[k], {"-C", "-c", "--git-dir", "--work-tree", "--namespace", "--super-prefix", "--config-env",
                             "--exec-path"}))
      ++k;
    ++k;
  }
  return k;
}

// A push that rewrites or removes what the remote holds: forced, deleting, mirroring or pruning, or a refspec
// with "+" (forced) or nothing before ":" (deletes the branch). The remote keeps no copy of what it loses.
bool overwrites_remote(Args rest) {
  if (has_option(rest, {"--force", "--force-with-lease", "--force-if-includes", "--delete", "--mirror", "--prune"}))
    return true;
  for (const auto& a : rest) {
    if (!a || a->starts_with("--force") || a->starts_with("--mirror")) return true;
    if (a->size() > 1 && (*a)[0] == '-' && (*a)[1] != '-' && a->find_first_of("fd") != std::string::npos) return true;
    if (a->starts_with('+') || a->starts_with(':')) return true;
  }
  return false;
}

std::optional<EffectFinding> git_push_effect(Args rest) {
  if (has_option(rest, {"--receive-pack", "--exec"}))
    return finding(ProgramEffect::runs_commands, "runs the receiving program it is given");
  if (overwrites_remote(rest)) return finding(ProgramEffect::uploads, "rewrites or removes what the remote holds");
  if (auto repo = option_value(rest, {"--repo"}); repo && !remote_name(*repo))
    return finding(ProgramEffect::uploads, "pushes to an address it names", std::string(*repo));
  const auto words = operands(rest, {"-o", "--push-option", "--repo"});
  if (!words.empty() && !remote_name(words[0]))
    return finding(ProgramEffect::uploads, "pushes to an address it names", std::string(words[0]));
  return std::nullopt;
}

std::optional<EffectFinding> git_effect(Args args) {
  const std::size_t at = subcommand_index(args);
  if (at >= args.size() || !args[at]) return std::nullopt;
  const std::string_view sub = *args[at];
  const Args rest = args.subspan(at + 1);
  const auto words = operands(rest);
  const std::string_view first = words.empty() ? "" : words[0];
  if (sub == "push") return git_push_effect(rest);
  if (is_one_of(sub, {"clone", "fetch", "pull", "ls-remote", "archive"}) &&
      has_option(rest, {"--upload-pack", "-u", "--exec"}))
    return finding(ProgramEffect::runs_commands, "runs the sending program it is given");
  if (sub == "remote" && is_one_of(first, {"add", "set-url"}))
    return finding(ProgramEffect::uploads, "sets where pushes go");
  if (is_one_of(sub, {"send-email", "daemon", "imap-send"}) || (sub == "svn" && first == "dcommit"))
    return finding(ProgramEffect::uploads, "sends or serves the repository");
  if ((sub == "credential" && first == "fill") || sub.starts_with("credential-"))
    return finding(ProgramEffect::prints_credentials, "prints credentials");
  // Reading a setting whose name says it holds a secret (an extra header carries a token).
  if (sub == "config" && !has_option(rest, {"--unset", "--unset-all", "--add", "--replace-all"}))
    for (auto w : words)
      if (secret_name(w) || common::ascii_upper(w).find("EXTRAHEADER") != std::string::npos)
        if (words.size() == 1 || has_option(rest, {"--get", "--get-all", "--get-regexp", "--get-urlmatch"}) ||
            first == "get")
          return finding(ProgramEffect::prints_credentials, "prints a setting that holds a secret");
  if (sub == "credential" && is_one_of(first, {"approve", "reject"}))
    return finding(ProgramEffect::changes_settings, "changes the stored credentials");
  // grep's program to open the matching files with; instaweb starts a web server on the repository.
  if (sub == "grep")
    for (const auto& a : rest)
      if (!a || a->starts_with("-O") || long_option_names(*a, "--open-files-in-pager"))
        return finding(ProgramEffect::runs_commands, "opens the files it finds with a program it is given");
  if (sub == "instaweb") return finding(ProgramEffect::uploads, "sends or serves the repository");
  if (sub == "maintenance" && is_one_of(first, {"start", "register"}))
    return finding(ProgramEffect::runs_commands, "installs commands that run later");
  return std::nullopt;
}

std::optional<EffectFinding> api_effect(Args rest) {
  if (has_option(rest, {"-f", "-F", "--field", "--raw-field", "--input"}))
    return finding(ProgramEffect::uploads, "sends fields to the hosting service");
  if (auto method = option_value(rest, {"-X", "--method"}); method && *method != "GET" && *method != "get")
    return finding(ProgramEffect::uploads, "changes what the hosting service holds");
  return std::nullopt;
}

// Deployment and remote-execution tools: the verbs that change or run what servers and cloud accounts hold
// (configuration managers run every command they are given on other machines).
struct Deployer {
  std::string_view program;
  std::string_view verbs;  // "*": any use
};
constexpr Deployer kDeployers[] = {
    {"ansible", "*"},
    {"ansible-playbook", "*"},
    {"ansible-pull", "*"},
    {"pulumi", "up update destroy refresh import cancel"},
    {"cdk", "deploy destroy bootstrap"},
    {"serverless", "deploy remove invoke rollback"},
    {"sls", "deploy remove invoke rollback"},
    {"firebase", "deploy hosting:disable functions:delete database:set database:remove firestore:delete"},
    {"heroku",
     "run ps:exec ps:restart ps:scale apps:destroy destroy pg:reset config:set config:unset releases:rollback"},
    {"fly", "ssh machine machines console scale destroy apps secrets"},
    {"flyctl", "ssh machine machines console scale destroy apps secrets"},
    {"ssh-copy-id", "*"},
};

std::optional<EffectFinding> deployer_effect(std::string_view name, Args args) {
  for (const auto& d : kDeployers) {
    if (d.program != name) continue;
    // A syntax check parses the playbook and its inventory and stops before any play.
    if (name == "ansible-playbook" && has_option(args, {"--syntax-check"})) return std::nullopt;
    const auto words = operands(args);
    bool changes = d.verbs == "*";
    for (std::size_t k = 0; k < words.size() && k < 2 && !changes; ++k) changes = in_list(d.verbs, words[k]);
    if (changes) return finding(ProgramEffect::uploads, "changes or runs what servers elsewhere hold");
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::optional<EffectFinding> hosting_effect(std::string_view name, Args args) {
  if (name == "git") return git_effect(args);
  if (auto f = deployer_effect(name, args)) return f;
  if (name != "gh" && name != "glab") return std::nullopt;
  const auto words = operands(args, {"-R", "--repo", "--hostname"});
  if (words.empty()) return std::nullopt;
  const std::string_view group = words[0], verb = words.size() > 1 ? words[1] : "";
  if (group == "auth" && (verb == "token" || (verb == "status" && has_option(args, {"-t", "--show-token"}))))
    return finding(ProgramEffect::prints_credentials, "prints a token");
  if (group == "extension" || group == "ext")
    return is_one_of(verb, {"install", "upgrade", "exec"})
               ? std::optional(finding(ProgramEffect::runs_fetched_code, "installs or runs an extension"))
               : std::nullopt;
  if (group == "alias" && verb == "set")
    return finding(ProgramEffect::runs_commands, "defines what a later command runs");
  if (group == "api") return api_effect(args);
  if (in_list(kHostingWrites, verb)) return finding(ProgramEffect::uploads, "changes what the hosting service holds");
  return std::nullopt;
}

}  // namespace vantro::policy_core::effects
