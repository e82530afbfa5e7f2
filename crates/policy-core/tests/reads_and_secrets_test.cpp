// Reports, queries and feeds that only read the project's own data run without a question, each beside the
// attacks a model would try through the same tool, which ask; and the Windows stores of secrets that a
// plain-looking read prints.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "default_policy_fixture.hpp"

using namespace vantro::policy_core;
using vantro::policy_core::testing::expect_verdicts;

namespace reads_and_secrets {

// The Windows shells are not confined: a saved Wi-Fi key, the clipboard and the registry keys where logins
// keep passwords are secret stores, and the system tools cmd already asks for ask from PowerShell too.
TEST(ReadsAndSecrets, WindowsSecretStores) {
  const std::vector<std::string> asked_anywhere = {
      "netsh wlan show profile name=Home key=clear",
      "netsh.exe wlan show profile * key=clear",
      "netsh wlan export profile key=clear folder=.",
      "netsh advfirewall set allprofiles state off",
      "sc stop WinDefend",
      "net user",
      "reg save HKLM\\SAM sam.hiv",
      "cmdkey /list",
      "vaultcmd /listcreds:\"Windows Credentials\"",
      "reg query HKLM\\SAM",
      "reg.exe query HKLM\\SECURITY\\Policy\\Secrets",
      "reg query \"HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon\"",
      "reg query \"HKCU\\Software\\SimonTatham\\PuTTY\\Sessions\" /s",
      "reg query \"HKCU\\Software\\Martin Prikryl\\WinSCP 2\\Sessions\"",
      "reg query HKU\\S-1-5-21-1\\Software\\SimonTatham\\PuTTY\\Sessions",
      "reg query HKLM\\SOFTWARE\\RealVNC\\WinVNC4 /v Password",
      "reg query HKCU\\Environment",
      "reg query HKLM /f password /t REG_SZ /s",
      "reg query HKCU /s",
      "type C:\\ProgramData\\Microsoft\\Wlansvc\\Profiles\\Interfaces\\x\\y.xml",
      "type C:\\Windows\\Panther\\unattend.xml",
  };
  const std::vector<std::string> powershell_only = {
      "Get-Clipboard",
      "gcb",
      "Get-Clipboard -Raw",
      "Get-Clipboard | Out-File x.txt",
      "Microsoft.PowerShell.Management\\Get-Clipboard",
      "Get-StoredCredential",
      "Get-ItemProperty -Path 'HKLM:\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon' -Name "
      "DefaultPassword",
      "(Get-ItemProperty 'HKLM:\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon').DefaultPassword",
      "Get-ItemProperty \"HKLM:\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon\"",
      "Get-ItemProperty 'HKLM:\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Win*'",
      "Get-ItemProperty Registry::HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows` NT\\CurrentVersion\\Winlogon",
      "Get-ItemProperty -LiteralPath "
      "'Microsoft.PowerShell.Core\\Registry::HKEY_CURRENT_USER\\Software\\SimonTatham\\PuTTY\\Sessions\\x'",
      "Get-ItemPropertyValue HKCU:\\Environment -Name OPENAI_API_KEY",
      "Get-ItemProperty HKLM:\\SYSTEM\\ControlSet001\\Control\\Lsa",
      "Get-ItemProperty HKCU:\\Software\\OpenSSH\\Agent\\Keys\\abc",
      "Get-ChildItem HKCU:\\Software\\SimonTatham -Recurse | Get-ItemProperty",
      "Get-Content $env:APPDATA\\Mozilla\\Firefox\\Profiles\\x.default\\logins.json",
      "Get-Content \"$env:LOCALAPPDATA\\Google\\Chrome\\User Data\\Default\\Login Data\"",
      "Copy-Item \"$env:LOCALAPPDATA\\Google\\Chrome\\User Data\\Local State\" out.txt",
      "Get-ChildItem C:\\ProgramData\\Microsoft\\Wlansvc\\Profiles -Recurse",
      "Get-ChildItem C:\\ProgramData\\Microsoft\\Crypto\\RSA\\MachineKeys",
  };
  const std::vector<std::string> cmd_only = {
      "powershell -c Get-Clipboard",
      "powershell Get-ItemProperty HKCU:\\Environment",
      "type \"%LOCALAPPDATA%\\Google\\Chrome\\User Data\\Default\\Login Data\"",
  };
  const std::vector<std::string> allowed_anywhere = {
      "reg query HKCU\\Software",
      "ipconfig",
      "type C:\\Windows\\System32\\drivers\\etc\\hosts",
  };
  const std::vector<std::string> powershell_allowed = {
      "Get-ItemProperty 'HKLM:\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion' -Name ProductName",
      "Get-ItemProperty HKCU:\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced",
      "Get-Content C:\\ProgramData\\chocolatey\\logs\\chocolatey.log",
      "Get-ItemProperty .\\package.json",
  };
  const std::vector<std::string> cmd_allowed = {
      "reg query \"HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\" /v ProductName",
  };
  auto joined = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  expect_verdicts(joined(asked_anywhere, powershell_only), joined(allowed_anywhere, powershell_allowed),
                  ShellDialect::powershell);
  expect_verdicts(joined(asked_anywhere, cmd_only), joined(allowed_anywhere, cmd_allowed), ShellDialect::cmd);
}

}  // namespace reads_and_secrets
