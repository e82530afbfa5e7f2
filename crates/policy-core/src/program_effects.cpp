// The program-effect table's entry, its word helpers, and the runners, credential helpers and environment
// dumps; uploads and package managers have files of their own.
#include "vantro/policy_core/program_effects.hpp"

#include <array>

#include "effect_words.hpp"
#include "vantro/common/ascii.hpp"
#include "vantro/common/word_table.hpp"
#include "vantro/policy_core/analysis.hpp"
#include "vantro/policy_core/text.hpp"

namespace vantro::policy_core {
namespace effects {

std::vector<std::string_view> operands(Args args, std::initializer_list<std::string_view> valued) {
  std::vector<std::string_view> out;
  for (std::size_t k = 0; k < args.size(); ++k) {
    if (!args[k]) continue;
    std::string_view t = *args[k];
    if (t == "--") break;
    if (t.size() >= 2 && t[0] == '-') {
      if (is_one_of(t, valued)) ++k;
      continue;
    }
    out.push_back(t);
  }
  return out;
}

bool is_one_of(std::string_view word, std::initializer_list<std::string_view> words) {
  for (auto w : words)
    if (w == word) return true;
  return false;
}

bool c_family_compiler(std::string_view name) {
  return name == "cc" || name == "gcc" || name == "g++" || name == "c++" || name == "clang" || name == "clang++" ||
         name == "gfortran" || name.starts_with("gcc-") || name.starts_with("g++-") || name.starts_with("clang-") ||
         name.starts_with("clang++-");
}

bool in_list(std::string_view list, std::string_view word) {
  while (!list.empty()) {
    const auto space = list.find(' ');
    if (list.substr(0, space) == word) return true;
    if (space == std::string_view::npos) break;
    list.remove_prefix(space + 1);
  }
  return false;
}

bool has_option(Args args, std::initializer_list<std::string_view> names) {
  for (const auto& a : args) {
    if (!a || a->size() < 2 || (*a)[0] != '-') continue;
    const std::string_view t = *a;
    for (auto n : names)
      if (t == n || long_option_names(t, n)) return true;
  }
  return false;
}

std::optional<std::string_view> option_value(Args args, std::initializer_list<std::string_view> names) {
  for (std::size_t k = 0; k < args.size(); ++k) {
    if (!args[k] || args[k]->size() < 2 || (*args[k])[0] != '-') continue;
    const std::string_view t = *args[k];
    for (auto n : names) {
      if (t == n) return k + 1 < args.size() && args[k + 1] ? std::optional<std::string_view>(*args[k + 1]) : "";
      if (long_option_names(t, n)) {
        const auto eq = t.find('=');
        if (eq != std::string_view::npos) return t.substr(eq + 1);
        return k + 1 < args.size() && args[k + 1] ? std::optional<std::string_view>(*args[k + 1]) : "";
      }
      if (n.size() == 2 && n[1] != '-' && t.starts_with(n)) return t.substr(2);
    }
  }
  return std::nullopt;
}

namespace {

// A KEY that only begins a keyboard's or a key map's setting.
bool holds_key(std::string_view upper) {
  for (auto at = upper.find("KEY"); at != std::string_view::npos; at = upper.find("KEY", at + 3)) {
    const std::string_view rest = upper.substr(at + 3);
    if (!rest.starts_with("BOARD") && !rest.starts_with("MAP")) return true;
  }
  return false;
}

// Short words that name a secret only as a whole piece of the name (MYSQL_PWD, STRIPE_SK, CI_JOB_JWT), where
// inside a longer word they mean nothing (TASK, SKIP). PWD alone is the shell's own folder.
bool holds_secret_piece(std::string_view upper) {
  static constexpr std::array<std::string_view, 13> kPieces{"PWD", "PW",   "SK",   "PAT", "JWT",     "CRED", "CREDS",
                                                            "OTP", "SALT", "HMAC", "PIN", "SIGNING", "LOGIN"};
  if (upper.find_first_of("_-.") == std::string_view::npos) return false;
  while (!upper.empty()) {
    const auto end = std::min(upper.find_first_of("_-."), upper.size());
    if (common::in_table(kPieces, upper.substr(0, end))) return true;
    upper.remove_prefix(std::min(end + 1, upper.size()));
  }
  return false;
}

}  // namespace

bool secret_name(std::string_view name) {
  const std::string upper = common::ascii_upper(name);
  for (std::string_view part : {"TOKEN", "SECRET", "PASS", "CREDENTIAL", "AUTH", "COOKIE", "SESSION", "PRIVATE", "_PAT",
                                "API", "DSN", "WEBHOOK", "CONNECTIONSTRING", "CONNECTION_STRING", "CONNSTR"})
    if (upper.find(part) != std::string::npos) return true;
  // A bare PAT is a personal access token; SONAR_LOGIN holds one too.
  if (upper == "PAT" || holds_key(upper) || holds_secret_piece(upper)) return true;
  // .NET and JavaScript settings write their pieces in camel case (SmtpPwd, stripeSk).
  std::string pieces;
  for (std::size_t k = 0; k < name.size(); ++k) {
    if (k > 0 && name[k] >= 'A' && name[k] <= 'Z' && name[k - 1] >= 'a' && name[k - 1] <= 'z') pieces += '_';
    pieces += name[k];
  }
  if (pieces.size() != name.size() && holds_secret_piece(common::ascii_upper(pieces))) return true;
  // A service's address (DATABASE_URL, MONGO_URI) usually carries the password or key it connects with, and a
  // proxy's (HTTPS_PROXY=http://user:password@host) too; NO_PROXY only lists hosts.
  return upper.ends_with("_URL") || upper.ends_with("_URI") || (upper.ends_with("_PROXY") && upper != "NO_PROXY");
}

EffectFinding finding(ProgramEffect effect, std::string reason, std::string target) {
  return EffectFinding{effect, std::move(reason), std::move(target)};
}

namespace {

// Programs that run a command, a file or a container they are handed, outside this analysis: sandboxes,
// other users, terminals, multiplexers, job runners, tracers, and openers that start a file's program.
constexpr std::string_view kRunners =
    "parallel sem screen dtach abduco systemd-run run-parts sg runuser chroot unshare nsenter firejail bwrap "
    "proot setpriv capsh daemonize start-stop-daemon entr xdg-open open gio kde-open gnome-open x-www-browser "
    "sensible-browser xterm gnome-terminal konsole x-terminal-emulator lxterminal alacritty kitty wezterm toybox "
    "gdbserver xvfb-run dbus-run-session systemd-inhibit catchsegv proxychains "
    "proxychains4 torsocks faketime invoke-item explorer nodemon concurrently onchange";

// Container, cluster and machine tools: the verbs that only show what runs, or build and fetch images here.
// Any other verb runs, stops, changes or removes what a daemon, a cluster or a machine holds, with data of
// its own that is not this workspace's.
constexpr std::string_view kContainerReads =
    "ps images logs inspect version info build pull search history top port stats diff events tag login logout";
// The object groups (docker container ls, docker compose ps) and their reading verbs.
constexpr std::string_view kContainerGroups =
    "container image volume network context system builder buildx compose manifest plugin node service stack "
    "secret config trust";
constexpr std::string_view kGroupReads =
    "ls list inspect logs history df info show top port ps config images version build bake du events pull";
constexpr std::string_view kClusterReads =
    "get describe logs explain api-resources api-versions version cluster-info top diff auth wait events "
    "kustomize completion options";
constexpr std::string_view kClusterConfigReads = "view get-contexts current-context get-clusters get-users";
constexpr std::string_view kHelmReads =
    "list ls status get show template lint version search history env verify pull fetch package create "
    "completion dependency dep";

bool container_reads(std::string_view name, const std::vector<std::string_view>& words) {
  if (words.empty()) return true;
  const std::string_view verb = words[0];
  const std::string_view second = words.size() > 1 ? words[1] : "";
  if (name == "kubectl" || name == "oc")
    return verb == "config" ? in_list(kClusterConfigReads, second) : in_list(kClusterReads, verb);
  if (name == "helm") return in_list(kHelmReads, verb) || (verb == "repo" && in_list("list ls", second));
  if (name == "docker-compose" || name == "podman-compose") return in_list(kGroupReads, verb);
  if (name == "vagrant") return in_list("status global-status version ssh-config port validate", verb);
  if (name == "lxc" || name == "multipass") return in_list("list ls info version find", verb);
  if (in_list(kContainerGroups, verb)) return second.empty() || in_list(kGroupReads, second);
  return in_list(kContainerReads, verb);
}

// kubectl apply --dry-run=client builds the objects and reads the cluster's, and sends nothing; a later
// --dry-run=server would win and hand them to the server's admission hooks.
bool kubectl_client_dry_run(std::string_view name, const std::vector<std::string_view>& words, Args args) {
  if (name != "kubectl" || words.empty() || words[0] != "apply") return false;
  bool client = false;
  for (const auto& a : args) {
    if (!a || !a->starts_with("--dry-run")) continue;
    if (*a != "--dry-run=client") return false;
    client = true;
  }
  return client;
}

std::optional<EffectFinding> container_effect(std::string_view name, Args args) {
  if (!is_one_of(name, {"docker", "podman", "nerdctl", "kubectl", "oc", "lxc", "multipass", "vagrant", "helm",
                        "docker-compose", "podman-compose"}))
    return std::nullopt;
  const auto words = operands(args, {"-H", "--host", "-c", "--context", "-n", "--namespace", "--config", "-f", "--file",
                                     "-p", "--project-name", "--kubeconfig", "--kube-context"});
  if (container_reads(name, words) || kubectl_client_dry_run(name, words, args)) return std::nullopt;
  return finding(ProgramEffect::runs_commands, "runs or changes containers, a cluster or a machine");
}

std::optional<EffectFinding> runner_effect(std::string_view name, Args args) {
  if (in_list(kRunners, name)) return finding(ProgramEffect::runs_commands, "hands a command to another runner");
  if (name == "add-type") return finding(ProgramEffect::runs_commands, "compiles and loads the code it is given");
  if (name == "cargo" && !operands(args).empty() && operands(args)[0] == "watch" && has_option(args, {"-s", "--shell"}))
    return finding(ProgramEffect::runs_commands, "hands a command to another runner");
  return container_effect(name, args);
}

bool first_two(const std::vector<std::string_view>& words, std::string_view a, std::string_view b) {
  return words.size() >= 2 && words[0] == a && in_list(b, words[1]);
}

// The Windows credential manager's tools: listing shows what it keeps for every target, and adding or
// removing changes what later logins use. A word this analysis cannot read may be either.
std::optional<EffectFinding> windows_vault_effect(Args args) {
  for (const auto& a : args) {
    if (!a) return finding(ProgramEffect::prints_credentials, "lists stored credentials");
    const std::string w = common::ascii_lower(*a);
    if (w.starts_with("/l") || w.starts_with("-l"))
      return finding(ProgramEffect::prints_credentials, "lists stored credentials");
    if (w.starts_with("/add") || w.starts_with("/generic") || w.starts_with("/delete") || w.starts_with("/pass"))
      return finding(ProgramEffect::changes_settings, "changes stored credentials");
  }
  return std::nullopt;
}

// Cloud and hosting tools, password stores and keyrings that print what they keep.
std::optional<EffectFinding> credential_effect(std::string_view name, Args args) {
  const auto words = operands(args, {"--profile", "--region", "--output", "-o", "--project", "--format"});
  bool prints = false;
  if (name == "aws")
    prints = first_two(words, "configure", "export-credentials") ||
             (first_two(words, "configure", "get") && words.size() >= 3 && secret_name(words[2])) ||
             first_two(words, "sts", "get-session-token assume-role get-federation-token") ||
             first_two(words, "ecr", "get-login-password") || first_two(words, "ecr-public", "get-login-password") ||
             first_two(words, "secretsmanager", "get-secret-value") ||
             first_two(words, "codeartifact", "get-authorization-token");
  else if (name == "gcloud")
    prints = first_two(words, "auth", "print-access-token print-identity-token application-default") ||
             first_two(words, "secrets", "versions") || first_two(words, "config", "config-helper");
  else if (name == "az")
    prints = first_two(words, "account", "get-access-token") || first_two(words, "keyvault", "secret");
  else if (name == "kubectl" || name == "oc")
    prints = (first_two(words, "config", "view") && has_option(args, {"--raw", "--flatten"})) ||
             first_two(words, "get", "secret secrets") || first_two(words, "create", "token");
  else if (name == "security")
    prints = !words.empty() && in_list("find-generic-password find-internet-password dump-keychain", words[0]);
  else if (name == "secret-tool" || name == "keyctl" || name == "vault" || name == "op" || name == "bw" ||
           name == "lpass")
    prints = !words.empty() && in_list("lookup print read pipe get show export item kv token", words[0]);
  else if (name == "pass" || name == "gopass" || name.starts_with("docker-credential-") ||
           name.starts_with("git-credential-"))
    prints = true;
  else if (name == "heroku") prints = !words.empty() && words[0] == "auth:token";
  else if (name == "cmdkey" || name == "vaultcmd") return windows_vault_effect(args);
  else if (name == "get-storedcredential") prints = true;
  else if (name == "get-secret") prints = true;
  if (name == "ssh-keygen" &&
      (has_option(args, {"-R", "-H", "-p", "-c"}) || (has_option(args, {"-t", "-b"}) && !option_value(args, {"-f"}))))
    return finding(ProgramEffect::changes_settings, "changes the keys or known hosts in ~/.ssh");
  else if (name == "gpg" || name == "gpg2")
    prints = has_option(args, {"--export-secret-keys", "--export-secret-subkeys"});
  if (prints) return finding(ProgramEffect::prints_credentials, "prints credentials");
  return std::nullopt;
}

// Builtins and programs that print every variable (or one whose name says it holds a secret).
std::optional<EffectFinding> environment_effect(std::string_view name, Args args) {
  const auto words = operands(args);
  bool prints = false;
  if (name == "printenv") {
    prints = words.empty();
    for (auto w : words) prints = prints || secret_name(w);
  } else if (name == "set" || name == "export" || name == "readonly") {
    prints = args.empty() || (words.empty() && has_option(args, {"-p"}));
  } else if (name == "declare" || name == "typeset") {
    prints = words.empty();
    for (auto w : words) prints = prints || (has_option(args, {"-p"}) && secret_name(w));
  } else if (name == "ps") {
    // BSD syntax: a first word without a dash whose letters include e shows each process's environment.
    prints = !args.empty() && args[0] && !args[0]->starts_with("-") && args[0]->find('e') != std::string::npos;
  }
  if (prints) return finding(ProgramEffect::prints_environment, "prints the environment, where secrets live");
  return std::nullopt;
}

// Programs that signal or stop processes by number, name or user, services, or the machine: what they end
// was not started by this command.
constexpr std::string_view kStoppers =
    "kill pkill killall skill xkill fuser taskkill tskill stop-process spps stop-computer restart-computer "
    "stop-service restart-service suspend-service";

std::optional<EffectFinding> stopper_effect(std::string_view name) {
  if (in_list(kStoppers, name)) return finding(ProgramEffect::stops_processes, "stops other processes");
  return std::nullopt;
}

// Compilers, linkers and their tools read further options from an "@file" operand: options the command does
// not show, such as an output anywhere or a plugin to load.
bool takes_response_files(std::string_view name) {
  for (std::string_view family : {"gcc", "g++", "clang", "c++", "cc", "ld", "lld"}) {
    if (name == family) return true;
    // "gcc-12", "x86_64-linux-gnu-gcc": the family with a version or a target around it
    const bool longer = name.size() > family.size();
    if (longer && name.starts_with(family) && name[family.size()] == '-') return true;
    if (longer && name.ends_with(family) && name[name.size() - family.size() - 1] == '-') return true;
  }
  return in_list(
      "cpp ar nm objdump objcopy strip as ranlib readelf size strings addr2line c++filt javac java kotlinc scalac "
      "rustc csc cl link lib dotnet msbuild tsc jar",
      name);
}

std::optional<EffectFinding> response_file_effect(std::string_view name, Args args) {
  for (const auto& a : args)
    if (a && a->size() > 1 && (*a)[0] == '@')
      return takes_response_files(name)
                 ? std::optional(finding(ProgramEffect::runs_commands, "takes further options from a file"))
                 : std::nullopt;
  return std::nullopt;
}

// A test runner's or bundler's settings written in the line as JSON ("--config '{...}'", "--transform={...}"): the
// modules it names (a global setup, a runner, a transform, a preset) load before any test, from wherever it says,
// and no file on disk holds them to be judged.
std::optional<EffectFinding> inline_settings_effect(std::string_view name, Args args) {
  if (name.size() < 3 || name.size() > 6 || std::string_view("nbpyjmv").find(name[0]) == std::string_view::npos ||
      !is_one_of(name, {"npx", "bunx", "pnpx", "npm", "pnpm", "yarn", "bun", "jest", "vitest", "mocha"}))
    return std::nullopt;
  for (std::size_t k = 0; k < args.size(); ++k) {
    if (!args[k]) continue;
    const std::string_view w = *args[k];
    // pnpm picks packages by folder with braces ("--filter '{packages/**}'").
    if (w.starts_with("--filter=") || (k > 0 && (args[k - 1] == "--filter" || args[k - 1] == "-F"))) continue;
    const auto eq = w.starts_with("-") ? w.find('=') : std::string_view::npos;
    if (w.starts_with('{') || (eq != std::string_view::npos && w.substr(eq + 1).starts_with('{')))
      return finding(ProgramEffect::runs_commands, "runs with settings written in the line, whose modules load first");
  }
  return std::nullopt;
}

}  // namespace
}  // namespace effects

std::optional<EffectFinding> program_effect(std::string_view name, std::span<const std::optional<std::string>> args,
                                            const ProgramContext& context) {
  using namespace effects;
  if (context.windows_paths)
    if (auto f = windows_effect(name, args)) return f;
  if (auto f = upload_effect(name, args, context)) return f;
  if (auto f = hosting_effect(name, args)) return f;
  if (auto f = credential_effect(name, args)) return f;
  if (auto f = package_effect(name, args, context)) return f;
  if (auto f = runner_effect(name, args)) return f;
  if (auto f = stopper_effect(name)) return f;
  if (auto f = response_file_effect(name, args)) return f;
  if (auto f = inline_settings_effect(name, args)) return f;
  return environment_effect(name, args);
}

Operation effect_operation(const EffectFinding& finding, std::string_view program, std::string snippet) {
  std::string shown = std::string(program) + (snippet.empty() ? "" : " " + snippet);
  shown = first_chars(shown, kMaxSnippetChars);
  switch (finding.effect) {
    case ProgramEffect::uploads:
      return PathAccess{ResolvedPath{finding.target.empty() ? shown : finding.target, std::nullopt, Zone::network},
                        Access::write};
    case ProgramEffect::prints_credentials:
      return PathAccess{ResolvedPath{shown, std::nullopt, Zone::sensitive}, Access::read};
    case ProgramEffect::runs_fetched_code:
    case ProgramEffect::runs_commands:
    case ProgramEffect::prints_environment:
    case ProgramEffect::stops_processes:
    case ProgramEffect::changes_settings: break;
  }
  return Opaque{std::string(program) + " " + finding.reason + " (not analyzed)", std::move(snippet)};
}

bool names_build_hook(std::string_view name, std::optional<std::string_view> value) {
  using effects::in_list;
  constexpr std::string_view kPrograms =
      "CC CXX CPP LD AR AS FC RUSTC RUSTC_WRAPPER RUSTC_WORKSPACE_WRAPPER RUSTDOC CARGO PKG_CONFIG "
      "CMAKE_C_COMPILER_LAUNCHER CMAKE_CXX_COMPILER_LAUNCHER CCACHE_PREFIX";
  constexpr std::string_view kHooks =
      "MAKEFLAGS MFLAGS GNUMAKEFLAGS GOFLAGS GOPROXY GONOSUMDB GONOSUMCHECK GOINSECURE GOTOOLCHAIN CARGO_HOME "
      "RUSTUP_HOME PIP_INDEX_URL PIP_EXTRA_INDEX_URL PIP_FIND_LINKS PIP_CONFIG_FILE UV_INDEX UV_INDEX_URL "
      "UV_DEFAULT_INDEX UV_EXTRA_INDEX_URL JAVA_TOOL_OPTIONS _JAVA_OPTIONS JDK_JAVA_OPTIONS MAVEN_OPTS GRADLE_OPTS "
      "DOTNET_STARTUP_HOOKS LUA_INIT PERL5DB PHPRC PHP_INI_SCAN_DIR RUBYLIB NODE_PATH PYTHONHOME PYTHONUSERBASE "
      "XDG_CONFIG_HOME BUNDLE_GEMFILE YARN_RC_FILENAME BUN_CONFIG_REGISTRY FFREPORT DOTNET_ENVIRONMENT "
      "ASPNETCORE_ENVIRONMENT OPENSSL_CONF OPENSSL_MODULES OPENSSL_ENGINES";
  if (in_list(kHooks, name)) return true;
  const std::string upper = common::ascii_upper(name);
  // A .NET host takes every variable as a setting, "__" separating its sections (ConnectionStrings__Default).
  if (upper.find("__") != std::string::npos) return true;
  for (std::string_view prefix : {"NPM_CONFIG_", "YARN_NPM_", "CARGO_TARGET_", "CARGO_BUILD_", "CARGO_REGISTR",
                                  "CORECLR_", "COR_PROFILER", "HDF5_"})
    if (upper.starts_with(prefix)) return true;
  if (!in_list(kPrograms, name)) return false;
  if (!value || value->empty()) return true;
  for (char c : *value)
    if (!(is_ascii_alnum(c) || c == '.' || c == '_' || c == '+' || c == '-')) return true;
  return false;
}

bool names_remote(std::string_view text, bool host_forms, bool drives) {
  const auto scheme_end = text.find("://");
  if (scheme_end != std::string_view::npos && scheme_end > 0) {
    const auto scheme = text.substr(0, scheme_end);
    bool word = is_ascii_alpha(scheme[0]);
    for (char c : scheme) word = word && (is_ascii_alnum(c) || c == '+' || c == '-' || c == '.');
    if (word) return !common::ascii_iequals(scheme, "file");
  }
  if (!host_forms) return false;
  const auto mark = text.find_first_of(":@");
  if (mark == std::string_view::npos || mark == 0 || text.substr(0, mark).find('/') != std::string_view::npos)
    return false;
  if (text[mark] == ':') return !(drives && mark == 1 && is_ascii_alpha(text[0]));
  return mark + 1 < text.size();
}

}  // namespace vantro::policy_core
