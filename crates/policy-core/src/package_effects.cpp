// Package managers by subcommand: installing, updating or running a package fetches code whose scripts
// run here. Running the project's own scripts and tests stays a plain program.
#include <array>

#include "effect_words.hpp"

namespace vantro::policy_core::effects {
namespace {

// The subcommands of each manager that fetch packages and run their code ("" in the list: the bare
// command installs too).
struct Installer {
  std::string_view program;
  std::string_view subcommands;
};
constexpr Installer kInstallers[] = {
    {"pnpm", "install i add update up upgrade dlx rebuild rb link ln import create setup self-update"},
    {"corepack", "enable prepare install up use pack"},
    {"pre-commit", "install install-hooks run autoupdate try-repo"},
    {"husky", " install"},
    {"lefthook", "install run"},
    {"yarn", " install add up upgrade upgrade-interactive dlx create global link rebuild import set"},
    {"bun", "install i add a update upgrade x create c link patch"},
    {"deno", "install add upgrade"},
    {"pip", "install download wheel"},
    {"pipx", "install run inject upgrade upgrade-all reinstall reinstall-all runpip"},
    {"uvx", "*"},
    {"poetry", "add install update self"},
    {"pdm", "add install update sync"},
    {"conda", "install create update upgrade env"},
    {"mamba", "install create update upgrade env"},
    {"micromamba", "install create update upgrade env"},
    {"cargo", "install binstall"},
    {"go", "install get"},
    {"gem", "install update i"},
    {"bundle", "install update add i"},
    {"bundler", "install update add i"},
    {"composer", "install update require create-project global i u req"},
    {"cpan", "*"},
    {"cpanm", "*"},
    {"easy_install", "*"},
    {"luarocks", "install"},
    {"opam", "install"},
    {"cabal", "install"},
    {"stack", "install"},
    {"nimble", "install"},
    {"vcpkg", "install"},
    {"brew", "install reinstall upgrade tap"},
    {"apt", "install reinstall upgrade full-upgrade dist-upgrade"},
    {"apt-get", "install reinstall upgrade dist-upgrade build-dep"},
    {"aptitude", "install reinstall upgrade safe-upgrade full-upgrade"},
    {"dnf", "install reinstall upgrade update localinstall"},
    {"yum", "install reinstall upgrade update localinstall"},
    {"zypper", "install in update up dist-upgrade dup"},
    {"apk", "add upgrade"},
    {"snap", "install refresh"},
    {"flatpak", "install update"},
    {"port", "install upgrade"},
    {"pkg", "install upgrade"},
    {"choco", "install upgrade"},
    {"winget", "install upgrade"},
    {"scoop", "install update"},
    {"install-module", "*"},
    {"install-script", "*"},
    {"install-package", "*"},
    {"install-psresource", "*"},
    {"update-module", "*"},
    {"update-psresource", "*"},
};

// The canonical npm command a word names: its full name, an alias, or a unique beginning of a full name
// (npm accepts "npm pub" for publish).
constexpr std::string_view kNpmCommands[] = {"access",       "adduser",     "audit",
                                             "bugs",         "cache",       "ci",
                                             "completion",   "config",      "dedupe",
                                             "deprecate",    "diff",        "dist-tag",
                                             "docs",         "doctor",      "edit",
                                             "exec",         "explain",     "explore",
                                             "find-dupes",   "fund",        "get",
                                             "help",         "help-search", "hook",
                                             "init",         "install",     "install-ci-test",
                                             "install-test", "link",        "ll",
                                             "login",        "logout",      "ls",
                                             "org",          "outdated",    "owner",
                                             "pack",         "ping",        "pkg",
                                             "prefix",       "profile",     "prune",
                                             "publish",      "query",       "rebuild",
                                             "repo",         "restart",     "root",
                                             "run-script",   "sbom",        "search",
                                             "set",          "shrinkwrap",  "star",
                                             "stars",        "start",       "stop",
                                             "team",         "test",        "token",
                                             "undeprecate",  "uninstall",   "unpublish",
                                             "unstar",       "update",      "version",
                                             "view"};
struct Alias {
  std::string_view alias, command;
};
constexpr Alias kNpmAliases[] = {
    {"i", "install"},       {"in", "install"},       {"ins", "install"},      {"inst", "install"},
    {"insta", "install"},   {"instal", "install"},   {"isnt", "install"},     {"isnta", "install"},
    {"isntal", "install"},  {"isntall", "install"},  {"add", "install"},      {"clean-install", "ci"},
    {"ic", "ci"},           {"install-clean", "ci"}, {"isntall-clean", "ci"}, {"cit", "install-ci-test"},
    {"it", "install-test"}, {"x", "exec"},           {"up", "update"},        {"upgrade", "update"},
    {"udpate", "update"},   {"rb", "rebuild"},       {"create", "init"},      {"innit", "init"},
    {"ln", "link"},         {"run", "run-script"},   {"rum", "run-script"},   {"urn", "run-script"},
    {"t", "test"},          {"tst", "test"},         {"un", "uninstall"},     {"rm", "uninstall"},
    {"r", "uninstall"},     {"remove", "uninstall"}, {"unlink", "uninstall"}, {"c", "config"}};

std::string_view npm_command(std::string_view word, bool abbreviated) {
  for (auto c : kNpmCommands)
    if (c == word) return c;
  for (const auto& a : kNpmAliases)
    if (a.alias == word) return a.command;
  std::string_view found;
  if (!abbreviated || word.empty()) return found;
  for (auto c : kNpmCommands) {
    if (!c.starts_with(word)) continue;
    if (!found.empty()) return {};
    found = c;
  }
  return found;
}

// A package runner fetches what the project does not hold itself, and always with -y, -p or a version.
// `skip` leading operands are not the package (npm's "exec").
bool runner_fetches(Args args, const ProgramContext& context, std::size_t skip = 0) {
  // npx reads its own options before the command only; the words after it are the command's ("npx tsc -p x").
  std::size_t own = args.size();
  for (std::size_t k = 0; skip == 0 && k < args.size() && own == args.size(); ++k)
    if (!args[k] || !args[k]->starts_with("-")) own = k;
  if (has_option(args.first(own), {"-y", "--yes", "-p", "--package", "-c", "--call"})) return true;
  const auto words = operands(args);
  if (words.size() <= skip) return false;
  const std::string_view package = words[skip];
  if (package.find('@', 1) != std::string_view::npos || package.find(':') != std::string_view::npos) return true;
  return !context.local_package || !context.local_package(package);
}

// No package named after the subcommand, and either a confined run or --ignore-scripts written out (what lets
// the command run elsewhere). Options that fetch from elsewhere or install outside are not known forms.
bool declared_only(Args args, std::size_t named, const ProgramContext& context) {
  if (named != 0) return false;
  if (context.confined) return true;
  for (const auto& a : args)
    if (a && (*a == "--ignore-scripts" || *a == "--ignore-scripts=true")) return true;
  return false;
}

std::optional<EffectFinding> npm_effect(std::string_view name, Args args, const ProgramContext& context) {
  if (name == "npx" || name == "bunx" || name == "pnpx") {
    if (runner_fetches(args, context)) return finding(ProgramEffect::runs_fetched_code, "runs a package it fetches");
    return std::nullopt;
  }
  if (name != "npm") return std::nullopt;
  // The first operand may be abbreviated; any later one is taken at its full name too, so that a value
  // given apart from an unknown option cannot hide the command.
  const auto words = operands(args);
  for (std::size_t k = 0; k < words.size(); ++k) {
    const std::string_view command = npm_command(words[k], k == 0);
    if (command == "exec" && !runner_fetches(args, context, k + 1)) continue;
    // Installing what the project declares, with lifecycle scripts off, runs nothing it fetched.
    if (command == "install" || command == "ci")
      if (declared_only(args, words.size() - k - 1, context)) continue;
    if (in_list("install ci install-test install-ci-test update rebuild exec link dedupe edit explore", command) ||
        (command == "init" && words.size() > k + 1) ||
        (command == "audit" && words.size() > k + 1 && words[k + 1] == "fix"))
      return finding(ProgramEffect::runs_fetched_code, "installs packages, whose scripts run");
    if (in_list("publish unpublish deprecate undeprecate dist-tag owner access team org star unstar hook adduser "
                "login",
                command))
      return finding(ProgramEffect::uploads, "changes what the package registry holds");
  }
  return std::nullopt;
}

// The project's own folder: what its pyproject.toml or setup.py declares.
bool is_project_folder(std::string_view a) { return a == "." || a == "./"; }

// The words after pip's "install" name only the project's requirement files or the project itself.
bool requirements_only(Args args) {
  bool listed = false;
  for (std::size_t k = 0; k < args.size(); ++k) {
    if (!args[k]) return false;
    const std::string_view a = *args[k];
    if (a == "-e" || a == "--editable") {
      if (++k >= args.size() || !args[k] || !is_project_folder(*args[k])) return false;
      listed = true;
    } else if (is_project_folder(a) || (a.starts_with("--editable=") && is_project_folder(a.substr(11)))) {
      listed = true;
    } else if (a == "-r" || a == "--requirement" || a == "-c" || a == "--constraint") {
      // pip fetches a list given by its address: not what the project declares.
      if (++k >= args.size() || !args[k] || args[k]->find("://") != std::string::npos) return false;
      listed = listed || a == "-r" || a == "--requirement";
    } else if (a.starts_with("--requirement=") || (a.starts_with("-r") && a.size() > 2)) {
      if (a.find("://") != std::string_view::npos) return false;
      listed = true;
    } else if (!in_list("-q --quiet -U --upgrade --no-cache-dir --require-hashes --no-deps --no-input "
                        "--disable-pip-version-check --progress-bar=off",
                        a)) {
      return false;
    }
  }
  return listed;
}

// uv, dotnet, go, nix and the system managers whose installing forms are options rather than a subcommand.
std::optional<EffectFinding> other_installer_effect(std::string_view name, Args args, const ProgramContext& context) {
  const auto words = operands(args);
  auto first = [&](std::string_view list) { return !words.empty() && in_list(list, words[0]); };
  auto second = [&](std::string_view a, std::string_view list) {
    return words.size() >= 2 && words[0] == a && in_list(list, words[1]);
  };
  bool fetches = false;
  // uv installs into the project's own environment: from its requirement files, in a confined run, that is
  // what the project declares.
  const bool declared = context.confined && words.size() >= 2 && words[1] == "install" && args.size() >= 2 &&
                        args[0] == "pip" && args[1] == "install" && requirements_only(args.subspan(2));
  if (name == "uv")
    fetches = first("add") || (second("pip", "install sync") && !declared) || second("tool", "install run upgrade");
  else if (name == "dotnet")
    fetches = second("tool", "install update") || second("add", "package") || second("new", "install") ||
              second("workload", "install update");
  else if (name == "go") {
    for (auto w : words) fetches = fetches || (first("run") && w.find('@', 1) != std::string_view::npos);
  } else if (name == "nix-env") fetches = has_option(args, {"-i", "--install", "-u", "--upgrade"});
  else if (name == "nix-shell") fetches = has_option(args, {"-p", "--packages"});
  else if (name == "nix") fetches = first("run shell develop") || second("profile", "install upgrade");
  else if (is_one_of(name, {"code", "code-insiders", "codium", "cursor"}))
    fetches = has_option(args, {"--install-extension"});
  else if (name == "pacman" || name == "rpm" || name == "dpkg") {
    for (const auto& a : args) {
      if (!a || a->size() < 2 || (*a)[0] != '-' || (*a)[1] == '-') continue;
      const std::string_view letters = std::string_view(*a).substr(1);
      fetches =
          fetches || (name == "pacman" ? letters[0] == 'S' || letters[0] == 'U'
                                       : letters.find_first_of(name == "rpm" ? "iUF" : "i") != std::string_view::npos);
    }
    fetches = fetches || has_option(args, {"--sync", "--upgrade", "--install", "--unpack"});
  }
  if (fetches) return finding(ProgramEffect::runs_fetched_code, "installs or runs packages it fetches");
  return std::nullopt;
}

// The managers' own settings, kept in the user's home: a registry or index set there serves every later
// install, and a login stores a token.
std::optional<EffectFinding> settings_effect(std::string_view name, Args args) {
  const auto words = operands(args);
  auto first = [&](std::string_view a, std::string_view list) {
    return !words.empty() && words[0] == a && (list.empty() || (words.size() > 1 && in_list(list, words[1])));
  };
  bool changes = false;
  if (name == "npm" && !words.empty()) {
    const std::string_view command = npm_command(words[0], true);
    changes = command == "set" || (command == "config" && words.size() > 1 && in_list("set delete edit fix", words[1]));
  } else if (name == "pnpm" || name == "yarn") {
    changes = first("config", "set delete unset") || first("set", "");
  } else if (name == "pip") {
    changes = first("config", "set unset edit");
  } else if (name == "go") {
    changes = first("env", "") && has_option(args, {"-w", "-u"});
  } else if (name == "cargo") {
    changes = first("login", "");
  } else if (name == "conda" || name == "mamba") {
    changes = first("config", "") && has_option(args, {"--add", "--set", "--append", "--prepend", "--remove"});
  } else if (name == "gem") {
    changes = first("sources", "") && has_option(args, {"-a", "--add"});
  }
  if (changes)
    return finding(ProgramEffect::changes_settings, "changes the package manager's settings for later installs");
  return std::nullopt;
}

// Build tools given a program to run their results or compiler with, or settings that may name one.
std::optional<EffectFinding> build_runner_effect(std::string_view name, Args args) {
  const bool go = name == "go", cargo = name == "cargo";
  if (!go && !cargo) return std::nullopt;
  for (const auto& a : args) {
    if (!a) continue;
    const std::string_view t = *a;
    // After "--" the words are the built program's own arguments.
    if (cargo && t == "--") break;
    const bool runs = (go && (t.starts_with("-exec") || t.starts_with("--exec") || t.starts_with("-toolexec") ||
                              t.starts_with("--toolexec"))) ||
                      (cargo && (t == "--config" || t.starts_with("--config=")));
    if (runs) return finding(ProgramEffect::runs_commands, "runs a program its options name");
  }
  return std::nullopt;
}

// "python3 setup.py install" fetches and installs what the project requires; upload and register publish.
std::optional<EffectFinding> setup_script_effect(std::string_view name, Args args) {
  if (!name.starts_with("python") && !name.starts_with("pypy")) return std::nullopt;
  const auto words = operands(args);
  if (words.empty() || (words[0] != "setup.py" && !words[0].ends_with("/setup.py"))) return std::nullopt;
  for (std::size_t k = 1; k < words.size(); ++k) {
    if (in_list("install develop easy_install", words[k]))
      return finding(ProgramEffect::runs_fetched_code, "installs packages, whose scripts run");
    if (in_list("upload register", words[k])) return finding(ProgramEffect::uploads, "publishes to a registry");
  }
  return std::nullopt;
}

// "pip3.12" is pip.
std::string_view manager_family(std::string_view name) {
  std::string_view base = name;
  while (!base.empty() && (base.back() == '.' || (base.back() >= '0' && base.back() <= '9'))) base.remove_suffix(1);
  return base == "pip" ? base : name;
}

}  // namespace

std::optional<EffectFinding> package_effect(std::string_view name, Args args, const ProgramContext& context) {
  if (auto f = settings_effect(manager_family(name), args)) return f;
  if (auto f = build_runner_effect(name, args)) return f;
  if (auto f = setup_script_effect(name, args)) return f;
  if (auto f = npm_effect(name, args, context)) return f;
  if (auto f = other_installer_effect(name, args, context)) return f;
  const std::string_view family = manager_family(name);
  // pip installing what the project's requirement files list: into a virtual environment here, or, confined,
  // nowhere outside the workspace and the caches, as bundle install does.
  if (family == "pip" && context.confined && !args.empty() && args[0] == "install" &&
      requirements_only(args.subspan(1)))
    return std::nullopt;
  for (const auto& i : kInstallers) {
    if (i.program != family) continue;
    // Every word is looked at: an option's value given apart would otherwise hide the subcommand.
    const auto words = operands(args);
    bool fetches = i.subcommands == "*" || (words.empty() && i.subcommands.starts_with(' '));
    for (auto w : words) fetches = fetches || in_list(i.subcommands, w);
    // The folder named to them (pnpm --dir, yarn --cwd) is where they run, not a package.
    const auto own = operands(args, {"-C", "--dir", "--cwd"});
    if (is_one_of(family, {"pnpm", "yarn", "bun"}) && own.size() <= 1 && (own.empty() || own[0] == "install"))
      fetches = fetches && !declared_only(args, 0, context);
    // Other stacks' installs of what the project's manifest and lockfile declare.
    // composer's -d names the folder it works in, not a package.
    if (is_one_of(family, {"poetry", "bundle", "bundler", "composer"})) {
      const auto declared = family == "composer" ? operands(args, {"-d", "--working-dir"}) : words;
      if (declared.size() == 1 && declared[0] == "install") fetches = !context.confined;
    }
    if (fetches) return finding(ProgramEffect::runs_fetched_code, "installs packages, whose scripts run");
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace vantro::policy_core::effects
