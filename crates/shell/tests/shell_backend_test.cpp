// Shell backend resolution by the Linux and the Windows rules, on a fake environment and file system.
#include "vantro/shell/shell_backend.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "vantro/config/sections.hpp"

namespace vantro::shell {
namespace {

using config::ShellPreference;

struct FakeMachine {
  bool windows = false;
  std::map<std::string, std::string> env;
  std::set<std::string> files;

  ShellHost host() const {
    return ShellHost{
        windows,
        [this](std::string_view name) -> std::optional<std::string> {
          auto it = env.find(std::string(name));
          if (it == env.end()) return std::nullopt;
          return it->second;
        },
        [this](const std::filesystem::path& p) { return files.contains(p.string()); },
    };
  }
};

// "program | args | label | kind" or the error text.
std::string resolved(const FakeMachine& machine, ShellPreference preference) {
  auto backend = resolve_shell_backend(preference, machine.host());
  if (!backend) return backend.error();
  std::string text = backend->program.string() + " |";
  for (std::string_view arg : backend->args) text += ' ' + std::string(arg);
  text += " | " + std::string(backend->label) + " | " + std::string(backend->family);
  return text;
}

TEST(ShellBackend, LinuxRules) {
  const FakeMachine both{false, {{"PATH", "/usr/local/bin:/usr/bin"}}, {"/usr/bin/bash", "/usr/bin/sh", "/bin/sh"}};
  const FakeMachine bin_only{false, {{"PATH", "/usr/local/bin"}}, {"/bin/bash", "/bin/sh"}};
  const FakeMachine sh_only{false, {}, {"/bin/sh"}};
  const FakeMachine bare{false, {{"PATH", "/usr/bin"}}, {}};
  const FakeMachine pwsh{false, {{"PATH", "/opt/pwsh:/usr/bin"}}, {"/opt/pwsh/pwsh", "/usr/bin/bash"}};
  struct Case {
    const FakeMachine& machine;
    ShellPreference preference;
    std::string expected;
  };
  for (const Case& c : std::initializer_list<Case>{
           {both, ShellPreference::Auto, "/usr/bin/bash | --noprofile --norc -c | Bash | POSIX shell"},
           {bin_only, ShellPreference::Auto, "/bin/bash | --noprofile --norc -c | Bash | POSIX shell"},
           {sh_only, ShellPreference::Auto, "/bin/sh | -c | sh | POSIX shell"},
           {bare, ShellPreference::Auto, "配置了 auto，但启动时没有找到对应的可执行文件"},
           {both, ShellPreference::Bash, "/usr/bin/bash | --noprofile --norc -c | Bash | POSIX shell"},
           {bin_only, ShellPreference::Bash, "配置了 bash，但启动时没有找到对应的可执行文件"},
           {pwsh, ShellPreference::Ps7,
            "/opt/pwsh/pwsh | -NoLogo -NoProfile -NonInteractive -Command | PowerShell 7 | PowerShell"},
           {both, ShellPreference::Ps7, "配置了 ps7，但启动时没有找到对应的可执行文件"},
           {both, ShellPreference::Powershell, "配置了 powershell，但启动时没有找到对应的可执行文件"},
           {both, ShellPreference::Cmd, "配置了 cmd，但 cmd.exe 只在 Windows 上提供"},
           {both, ShellPreference::GitBash, "配置了 git_bash，但没有找到 Git for Windows 的 bash.exe"},
       }) {
    SCOPED_TRACE(config::to_string(c.preference));
    EXPECT_EQ(resolved(c.machine, c.preference), c.expected);
  }
  EXPECT_EQ(default_shell_backend(bare.host()).program, "/bin/sh");
  auto automatic = resolve_shell_backend(ShellPreference::Auto, both.host());
  ASSERT_TRUE(automatic) << automatic.error();
  EXPECT_EQ(default_shell_backend(both.host()), *automatic);
}

TEST(ShellBackend, WindowsRules) {
  const std::string git_bash = "C:/Program Files/Git/bin/bash.exe";
  const FakeMachine git_and_pwsh{
      true, {{"ProgramFiles", "C:/Program Files"}, {"PATH", "C:/pwsh"}}, {git_bash, "C:/pwsh/pwsh.exe"}};
  const FakeMachine plain_windows{
      true,
      {{"SystemRoot", "C:/Windows"}, {"PATH", "C:/Windows/System32"}},
      {"C:/Windows/System32/WindowsPowerShell/v1.0/powershell.exe", "C:/Windows/System32/cmd.exe"}};
  const FakeMachine comspec_missing{
      true, {{"ComSpec", "D:/gone/cmd.exe"}, {"SystemRoot", "C:/Windows"}}, {"C:/Windows/System32/cmd.exe"}};
  // A folder named pwsh.exe is no file; a quoted entry keeps its ";".
  const FakeMachine quoted{true, {{"PATH", "C:/dir;\"C:/a;b\";C:/later"}}, {"C:/a;b/pwsh.exe"}};
  const FakeMachine git_on_path{
      true, {{"PATH", "C:/Tools/Git/cmd"}}, {"C:/Tools/Git/cmd/git.exe", "C:/Tools/Git/bin/bash.exe"}};
  const FakeMachine nothing{true, {}, {}};
  struct Case {
    const FakeMachine& machine;
    ShellPreference preference;
    std::string expected;
  };
  for (const Case& c : std::initializer_list<Case>{
           {git_and_pwsh, ShellPreference::Auto, git_bash + " | --noprofile --norc -c | Git Bash | POSIX shell"},
           {plain_windows, ShellPreference::Auto,
            "C:/Windows/System32/WindowsPowerShell/v1.0/powershell.exe | -NoLogo -NoProfile -NonInteractive -Command "
            "| Windows PowerShell | PowerShell"},
           {comspec_missing, ShellPreference::Cmd, "C:/Windows/System32/cmd.exe | /d /s /c | Command Prompt | cmd.exe"},
           {quoted, ShellPreference::Ps7,
            "C:/a;b/pwsh.exe | -NoLogo -NoProfile -NonInteractive -Command | PowerShell 7 | PowerShell"},
           {git_on_path, ShellPreference::GitBash,
            "C:/Tools/Git/bin/bash.exe | --noprofile --norc -c | Git Bash | POSIX shell"},
           {git_and_pwsh, ShellPreference::Bash, "配置了 bash，但启动时没有找到对应的可执行文件"},
           {nothing, ShellPreference::Auto, "配置了 cmd，但启动时没有找到对应的可执行文件"},
           {nothing, ShellPreference::GitBash, "配置了 git_bash，但没有找到 Git for Windows 的 bash.exe"},
       }) {
    SCOPED_TRACE(config::to_string(c.preference));
    EXPECT_EQ(resolved(c.machine, c.preference), c.expected);
  }
  const ShellBackend fallback = default_shell_backend(nothing.host());
  EXPECT_EQ(fallback.program, "cmd.exe");
  EXPECT_EQ(fallback.kind, ShellKind::Cmd);
}

TEST(ShellBackend, ThisMachineHasBash) {
  auto backend = resolve_shell_backend(ShellPreference::Auto);
  ASSERT_TRUE(backend) << backend.error();
  EXPECT_EQ(backend->label, "Bash");
  EXPECT_EQ(backend->program.filename(), "bash");
}

}  // namespace
}  // namespace vantro::shell
