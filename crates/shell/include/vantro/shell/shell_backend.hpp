#pragma once
// The one shell program through which the shell tool runs every command, chosen once when the tools
// are assembled from the `tools.default_shell` preference. Resolution looks at the environment and at
// file metadata only; it starts nothing.
//
// On Linux: `auto` is bash found on PATH, then /bin/bash, then sh (PATH, then /bin/sh); `bash` is bash on
// PATH; `ps7` and `powershell` are pwsh/powershell on PATH (where installed); `git_bash` and `cmd` name
// Windows programs and fail with their texts. A PATH hit must be an executable regular file.
// On Windows the search follows the Windows rules (";"-separated PATH with quoted entries, the install
// folders under ProgramFiles, SystemRoot, LocalAppData, the bash of Git for Windows). Both rule sets are
// pure functions of a ShellHost, so each is tested on any machine.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantro::config {
enum class ShellPreference;
}

namespace vantro::shell {

// The syntax the permission layer analyses a backend's commands in.
enum class ShellKind : std::uint8_t { Posix, Powershell, Cmd };

struct ShellBackend {
  // A path; on Windows the fallback is the bare name "cmd.exe".
  std::filesystem::path program;
  // Placed before the command text.
  std::vector<std::string_view> args;
  // Display name: tool description and error texts ("Bash", "PowerShell 7", ...).
  std::string_view label;
  // Name of the command language ("POSIX shell", "PowerShell", "cmd.exe").
  std::string_view family;
  ShellKind kind = ShellKind::Posix;

  friend bool operator==(const ShellBackend&, const ShellBackend&) = default;
};

// What resolution may look at: the platform's rules, environment variables and file metadata.
struct ShellHost {
  bool windows = false;
  std::function<std::optional<std::string>(std::string_view name)> env;
  // A regular file (metadata followed through links); on Linux also executable.
  std::function<bool(const std::filesystem::path&)> is_program_file;
};

// This process's environment and file system, with the rules of the platform it runs on.
ShellHost system_shell_host();

// The backend for a preference, or the one error text: "配置了 git_bash，但没有找到 Git for Windows 的
// bash.exe" for git_bash, on Linux "配置了 cmd，但 cmd.exe 只在 Windows 上提供" for cmd, otherwise "配置了
// {key}，但启动时没有找到对应的可执行文件" with the search key (ps7, powershell, cmd, bash; for auto: cmd on
// Windows, auto on Linux).
[[nodiscard]] std::expected<ShellBackend, std::string> resolve_shell_backend(config::ShellPreference preference,
                                                                             const ShellHost& host);
[[nodiscard]] std::expected<ShellBackend, std::string> resolve_shell_backend(config::ShellPreference preference);

// `auto`, or when nothing is found: on Windows Command Prompt under the bare name "cmd.exe", on Linux
// /bin/sh. Never fails.
ShellBackend default_shell_backend(const ShellHost& host);
ShellBackend default_shell_backend();

// The first PATH entry (split by the host's rules) holding `name` as a program file; a name with a
// directory part is tested as it is and PATH is not searched. Nothing when PATH is unset or has none.
std::optional<std::filesystem::path> find_shell_program(std::string_view name, const ShellHost& host);

// The bash of Git for Windows under the install folders or beside git on PATH, or nothing.
std::optional<ShellBackend> find_git_bash(const ShellHost& host);

}  // namespace vantro::shell
