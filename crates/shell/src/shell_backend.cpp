// Choosing the shell program from the preference, by the rules of the host's platform.
#include "vantro/shell/shell_backend.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>

#include "vantro/config/sections.hpp"

namespace vantro::shell {
namespace {

using config::ShellPreference;
using std::filesystem::path;

constexpr std::array<std::string_view, 4> kPowershellArgs{"-NoLogo", "-NoProfile", "-NonInteractive", "-Command"};
constexpr std::array<std::string_view, 3> kCmdArgs{"/d", "/s", "/c"};
constexpr std::array<std::string_view, 3> kBashArgs{"--noprofile", "--norc", "-c"};
constexpr std::array<std::string_view, 1> kShArgs{"-c"};

// One row of the common search: PATH names, further candidates as environment variable plus a relative
// part (an empty part takes the variable's value unchanged), and the backend it makes.
struct Candidate {
  std::string_view variable;
  std::string_view relative;
};
struct Row {
  std::string_view key;
  std::array<std::string_view, 2> names;
  std::array<Candidate, 2> candidates;
  std::span<const std::string_view> args;
  std::string_view label;
  std::string_view family;
  ShellKind kind;
};

constexpr Row kPs7{
    "ps7",        {"pwsh.exe", "pwsh"}, {{{"ProgramFiles", "PowerShell/7/pwsh.exe"}}}, kPowershellArgs, "PowerShell 7",
    "PowerShell", ShellKind::Powershell};
constexpr Row kPowershell{"powershell",
                          {"powershell.exe", "powershell"},
                          {{{"SystemRoot", "System32/WindowsPowerShell/v1.0/powershell.exe"}}},
                          kPowershellArgs,
                          "Windows PowerShell",
                          "PowerShell",
                          ShellKind::Powershell};
constexpr Row kCmd{"cmd",         {"cmd.exe", "cmd"}, {{{"ComSpec", ""}, {"SystemRoot", "System32/cmd.exe"}}},
                   kCmdArgs,      "Command Prompt",   "cmd.exe",
                   ShellKind::Cmd};
constexpr Row kBash{"bash", {"bash.exe", "bash"}, {}, kBashArgs, "Bash", "POSIX shell", ShellKind::Posix};
constexpr Row kSh{"sh", {"sh", ""}, {}, kShArgs, "sh", "POSIX shell", ShellKind::Posix};

ShellBackend make(const Row& row, path program) {
  return ShellBackend{std::move(program), {row.args.begin(), row.args.end()}, row.label, row.family, row.kind};
}

std::string not_found(std::string_view key) {
  return "配置了 " + std::string(key) + "，但启动时没有找到对应的可执行文件";
}

// Windows PATH: ";" separates, double quotes group text that may hold ";" and are dropped.
std::vector<std::string> split_windows_path(std::string_view text) {
  std::vector<std::string> out;
  std::string current;
  bool quoted = false;
  for (char c : text) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      if (!current.empty()) out.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

std::vector<std::string> split_posix_path(std::string_view text) {
  std::vector<std::string> out;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t colon = text.find(':', start);
    if (colon == std::string_view::npos) colon = text.size();
    // An empty entry is the current folder.
    std::string entry(text.substr(start, colon - start));
    out.push_back(entry.empty() ? "." : entry);
    start = colon + 1;
  }
  return out;
}

bool has_directory_part(std::string_view name, bool windows) {
  if (name.find('/') != std::string_view::npos) return true;
  return windows && (name.find('\\') != std::string_view::npos || name.find(':') != std::string_view::npos);
}

std::optional<path> first_program_file(const std::vector<path>& candidates, const ShellHost& host) {
  for (const path& candidate : candidates) {
    if (host.is_program_file(candidate)) return candidate;
  }
  return std::nullopt;
}

std::expected<ShellBackend, std::string> search(const Row& row, const ShellHost& host) {
  for (std::string_view name : row.names) {
    // ".exe" names mean nothing outside Windows.
    if (!host.windows && name.ends_with(".exe")) continue;
    if (auto found = find_shell_program(name, host)) return make(row, std::move(*found));
  }
  std::vector<path> further;
  for (const Candidate& c : row.candidates) {
    if (c.variable.empty()) continue;
    auto value = host.env(c.variable);
    if (!value) continue;
    further.push_back(c.relative.empty() ? path(*value) : path(*value) / path(c.relative));
  }
  if (auto found = first_program_file(further, host)) return make(row, std::move(*found));
  return std::unexpected(not_found(row.key));
}

// The Linux stand-in for the automatic choice: bash, then sh, on PATH or in /bin.
std::expected<ShellBackend, std::string> linux_auto(const ShellHost& host) {
  if (auto bash = search(kBash, host)) return bash;
  if (host.is_program_file("/bin/bash")) return make(kBash, "/bin/bash");
  if (auto found = find_shell_program("sh", host)) return make(kSh, std::move(*found));
  if (host.is_program_file("/bin/sh")) return make(kSh, "/bin/sh");
  return std::unexpected(not_found("auto"));
}

std::expected<ShellBackend, std::string> windows_auto(const ShellHost& host) {
  if (auto git = find_git_bash(host)) return *git;
  for (const Row* row : {&kPs7, &kPowershell}) {
    if (auto found = search(*row, host)) return found;
  }
  return search(kCmd, host);
}

}  // namespace

ShellHost system_shell_host() {
#ifdef _WIN32
  constexpr bool windows = true;
#else
  constexpr bool windows = false;
#endif
  return ShellHost{
      windows,
      [](std::string_view name) -> std::optional<std::string> {
        const char* value = std::getenv(std::string(name).c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
      },
      [](const path& p) {
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (windows || ::access(p.c_str(), X_OK) == 0);
      },
  };
}

std::optional<path> find_shell_program(std::string_view name, const ShellHost& host) {
  if (has_directory_part(name, host.windows)) {
    if (host.is_program_file(path(name))) return path(name);
    return std::nullopt;
  }
  auto path_env = host.env("PATH");
  if (!path_env) return std::nullopt;
  for (const std::string& entry : host.windows ? split_windows_path(*path_env) : split_posix_path(*path_env)) {
    path candidate = path(entry) / path(name);
    if (host.is_program_file(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<ShellBackend> find_git_bash(const ShellHost& host) {
  std::vector<path> candidates;
  for (std::string_view variable : {"ProgramFiles", "ProgramFiles(x86)", "LocalAppData"}) {
    auto value = host.env(variable);
    if (!value) continue;
    candidates.push_back(path(*value) / "Git" / "bin" / "bash.exe");
    candidates.push_back(path(*value) / "Programs" / "Git" / "bin" / "bash.exe");
  }
  auto git = find_shell_program("git.exe", host);
  if (!git) git = find_shell_program("git", host);
  if (git) {
    const path dir = git->parent_path();
    candidates.push_back(dir / "bash.exe");
    if (dir.has_relative_path() && dir.parent_path() != dir)
      candidates.push_back(dir.parent_path() / "bin" / "bash.exe");
  }
  auto found = first_program_file(candidates, host);
  if (!found) return std::nullopt;
  return ShellBackend{
      std::move(*found), {kBashArgs.begin(), kBashArgs.end()}, "Git Bash", "POSIX shell", ShellKind::Posix};
}

std::expected<ShellBackend, std::string> resolve_shell_backend(ShellPreference preference, const ShellHost& host) {
  switch (preference) {
    case ShellPreference::Auto: return host.windows ? windows_auto(host) : linux_auto(host);
    case ShellPreference::GitBash:
      if (auto git = host.windows ? find_git_bash(host) : std::nullopt) return *git;
      return std::unexpected(std::string("配置了 git_bash，但没有找到 Git for Windows 的 bash.exe"));
    case ShellPreference::Ps7: return search(kPs7, host);
    case ShellPreference::Powershell: return search(kPowershell, host);
    case ShellPreference::Cmd:
      if (!host.windows) return std::unexpected(std::string("配置了 cmd，但 cmd.exe 只在 Windows 上提供"));
      return search(kCmd, host);
    case ShellPreference::Bash: return search(kBash, host);
  }
  return std::unexpected(not_found("auto"));
}

std::expected<ShellBackend, std::string> resolve_shell_backend(ShellPreference preference) {
  return resolve_shell_backend(preference, system_shell_host());
}

ShellBackend default_shell_backend(const ShellHost& host) {
  if (auto found = resolve_shell_backend(ShellPreference::Auto, host)) return *found;
  if (host.windows) return make(kCmd, "cmd.exe");
  return make(kSh, "/bin/sh");
}

ShellBackend default_shell_backend() { return default_shell_backend(system_shell_host()); }

}  // namespace vantro::shell
