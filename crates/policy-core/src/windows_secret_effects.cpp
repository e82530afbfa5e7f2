// What the Windows shells' programs print or change beyond files: the Windows shells are not confined, so a
// saved Wi-Fi key, the clipboard or a registry key where logins keep passwords is as much a secret store as
// ~/.ssh, and the system tools that change services, accounts or the firewall reach beyond the command.
#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "effect_words.hpp"
#include "vantro/common/ascii.hpp"

namespace vantro::policy_core::effects {
namespace {

// Registry keys whose values are passwords, password hashes or keys, below their hive ("any" is HKLM or
// HKCU): the account and LSA stores, the automatic logon, remote-session and transfer tools that keep
// their passwords there, the SSH agent's keys, SNMP communities, and the stored environment (setx writes
// tokens there).
constexpr std::array<std::string_view, 14> kSecretKeys{
    "hklm/sam",
    "hklm/security",
    "hklm/system/currentcontrolset/control/lsa",
    "hklm/system/currentcontrolset/services/snmp",
    "hklm/system/currentcontrolset/control/session manager/environment",
    "hkcu/environment",
    "any/software/microsoft/windows nt/currentversion/winlogon",
    "any/software/simontatham",
    "any/software/martin prikryl",
    "any/software/openssh/agent",
    "any/software/realvnc",
    "any/software/tightvnc",
    "any/software/tigervnc",
    "any/software/orl",
};

std::vector<std::string> split_key(std::string_view text) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : text) {
    if (c == '\\' || c == '/') {
      if (!part.empty()) parts.push_back(std::move(part));
      part.clear();
    } else {
      part.push_back(common::ascii_lower(c));
    }
  }
  if (!part.empty()) parts.push_back(std::move(part));
  return parts;
}

bool strip_prefix(std::string_view& text, std::string_view prefix) {
  if (text.size() < prefix.size() || !common::ascii_iequals(text.substr(0, prefix.size()), prefix)) return false;
  text.remove_prefix(prefix.size());
  return true;
}

// A registry key as its components below a short hive name, or nothing when the word names no key.
// Another user's hive (HKU\<sid>) holds what HKCU holds; a 32-bit view and a numbered control set hold
// what the plain ones hold. A wildcard ends the key where it stands: it may match any key below.
struct RegistryKey {
  std::vector<std::string> parts;
  bool wildcard = false;
};

std::optional<RegistryKey> registry_key(std::string_view text) {
  strip_prefix(text, "microsoft.powershell.core\\");
  strip_prefix(text, "registry::");
  if (text.starts_with("\\\\")) {  // another machine's registry: \\host\HKLM\...
    text.remove_prefix(2);
    text.remove_prefix(std::min(text.size(), text.find_first_of("\\/") + 1));
  }
  auto parts = split_key(text);
  if (parts.empty()) return std::nullopt;
  std::string hive = parts[0];
  // A drive with nothing between its colon and the key ("HKCU:Environment") names a key below the drive's root.
  const std::size_t colon = std::string_view(hive).find(':');
  std::string below = colon != std::string_view::npos && colon + 1 < hive.size() ? hive.substr(colon + 1) : "";
  if (colon != std::string_view::npos) hive.resize(colon);  // a PowerShell drive
  if (hive == "hkey_local_machine") hive = "hklm";
  else if (hive == "hkey_current_user") hive = "hkcu";
  else if (hive == "hkey_users") hive = "hku";
  if (hive != "hklm" && hive != "hkcu" && hive != "hku") return std::nullopt;
  RegistryKey key;
  key.parts.push_back(hive == "hku" ? "hkcu" : hive);
  std::size_t skip = hive == "hku" ? 1 : 0;  // another user's SID
  for (std::size_t k = below.empty() ? 1 : 0; k < parts.size(); ++k) {
    std::string& p = k == 0 ? below : parts[k];
    if (skip > 0 && skip--) continue;
    if (p.find_first_of("*?[") != std::string::npos) {
      key.wildcard = true;
      break;
    }
    if (key.parts.size() == 2 && key.parts[1] == "software" && p == "wow6432node") continue;
    if (key.parts.size() == 2 && key.parts[1] == "system" && p.starts_with("controlset")) p = "currentcontrolset";
    key.parts.push_back(std::move(p));
  }
  return key;
}

// The key is one of the secret keys or below one; a recursive or wildcard read also reaches those below it.
bool reaches_secret_key(const RegistryKey& key, bool recursive) {
  static const auto secrets = [] {
    std::vector<std::vector<std::string>> split;
    for (std::string_view entry : kSecretKeys) split.push_back(split_key(entry));
    return split;
  }();
  for (const auto& secret : secrets) {
    const bool hive = secret[0] == key.parts[0] || (secret[0] == "any" && key.parts[0] != "hku");
    if (!hive) continue;
    const std::size_t common = std::min(secret.size(), key.parts.size());
    bool same = true;
    for (std::size_t k = 1; k < common && same; ++k) same = secret[k] == key.parts[k];
    if (!same) continue;
    if (key.parts.size() >= secret.size() || recursive || key.wildcard) return true;
  }
  return false;
}

bool recursive_switch(std::string_view word) {
  if (common::ascii_iequals(word, "/s")) return true;
  if (word.size() < 2 || word[0] != '-') return false;
  const std::string w = common::ascii_lower(std::string(word.substr(1)));
  return (w.size() >= 1 && std::string_view("recurse").starts_with(w)) ||
         (w.size() >= 2 && std::string_view("depth").starts_with(w.substr(0, w.find(':'))));
}

// Programs and cmdlets that read registry keys they are given.
bool reads_registry(std::string_view name) {
  return is_one_of(name, {"reg", "get-itemproperty", "gp", "get-itempropertyvalue", "gpv", "get-item", "gi",
                          "get-childitem", "gci", "dir", "ls", "get-acl", "copy-item", "copy", "cpi", "cp"});
}

std::optional<EffectFinding> registry_effect(std::string_view name, Args args) {
  if (!reads_registry(name)) return std::nullopt;
  bool recursive = false;
  for (const auto& a : args) recursive = recursive || (a && recursive_switch(*a));
  for (const auto& a : args) {
    // A key starts with its hive, the provider or another machine's name.
    if (!a || a->empty() || std::string_view("HhRrMm\\").find(a->front()) == std::string_view::npos) continue;
    const auto key = registry_key(*a);
    if (key && reaches_secret_key(*key, recursive))
      return finding(ProgramEffect::prints_credentials, "reads registry keys that hold passwords or keys");
  }
  return std::nullopt;
}

}  // namespace

bool changes_windows_system(std::string_view name, Args args) {
  if (is_one_of(name, {"conhost", "mshta",   "rundll32", "regsvr32", "regedit",  "regini",   "schtasks", "at",
                       "runas",   "wscript", "cscript",  "ftype",    "assoc",    "sc",       "net",      "net1",
                       "netsh",   "bcdedit", "vssadmin", "wevtutil", "diskpart", "powercfg", "cipher",   "takeown"}))
    return true;
  auto has = [&](std::initializer_list<std::string_view> values) {
    for (const auto& a : args) {
      if (!a) return true;
      const std::string lower = common::ascii_lower(*a);
      for (auto v : values)
        if (lower == v) return true;
    }
    return false;
  };
  if (name == "forfiles") return has({"/c"});
  if (name == "wmic") return has({"call", "create", "delete", "set"});
  if (name == "reg") return has({"add", "delete", "import", "copy", "restore", "load", "unload", "save", "export"});
  return false;
}

std::optional<EffectFinding> windows_effect(std::string_view name, Args args) {
  // Nothing confines these shells: a list of git's settings shows the home folder's too, where a token may be kept
  // (an extra header, a credential in a URL).
  if (name == "git") {
    bool config = false, lists = false, one_file = false;
    for (const auto& a : args) {
      if (!a) continue;
      config = config || *a == "config";
      lists = lists || *a == "-l" || *a == "--list" || (config && *a == "list");
      one_file = one_file || *a == "--local" || *a == "--worktree" || *a == "-f" || a->starts_with("--file") ||
                 a->starts_with("--blob");
    }
    if (config && lists && !one_file)
      return finding(ProgramEffect::prints_credentials, "lists git's settings, the home folder's among them");
  }
  // netsh shows a saved network's key in the clear when asked to.
  if (name == "netsh")
    for (const auto& a : args)
      if (!a || common::ascii_lower(*a).starts_with("key="))
        return finding(ProgramEffect::prints_credentials, "prints saved Wi-Fi keys");
  // What the user copied last: passwords pass through the clipboard.
  if (name == "get-clipboard" || name == "gcb")
    return finding(ProgramEffect::prints_credentials, "prints what the user copied, where passwords pass");
  // What the user pastes next, into a terminal perhaps.
  if (name == "set-clipboard" || name == "scb")
    return finding(ProgramEffect::changes_settings, "sets what the user pastes next");
  // Other processes' command lines and window titles carry the tokens and passwords they were started with.
  if ((name == "tasklist" &&
       std::any_of(args.begin(), args.end(), [](const auto& a) { return !a || common::ascii_iequals(*a, "/v"); })) ||
      (is_one_of(name, {"get-process", "gps", "ps"}) && std::any_of(args.begin(), args.end(), [](const auto& a) {
         return !a || common::ascii_lower(*a).starts_with("-inc");
       })))
    return finding(ProgramEffect::prints_credentials, "prints other processes' users and window titles");
  for (const auto& a : args) {
    const std::string lower = a ? common::ascii_lower(*a) : std::string();
    if (lower.find("commandline") != std::string::npos || lower.find("startinfo") != std::string::npos)
      return finding(ProgramEffect::prints_credentials, "prints other processes' command lines, where tokens pass");
  }
  // A login dialog whose password the command receives, and the cloud modules' tokens, keys and vault secrets.
  if (name == "get-credential")
    return finding(ProgramEffect::prints_credentials, "asks the user for a password and hands it to the command");
  if (is_one_of(name, {"get-azaccesstoken", "get-azkeyvaultsecret", "get-azstorageaccountkey", "get-awscredential"}))
    return finding(ProgramEffect::prints_credentials, "prints credentials");
  // Another process's memory holds what it keeps, and the login process's holds every signed-in password.
  if (is_one_of(name, {"procdump", "procdump64", "createdump"}))
    return finding(ProgramEffect::prints_credentials, "dumps another process's memory, logins and keys included");
  for (const auto& a : args)
    if (a && (common::ascii_iequals(*a, "lsass") || common::ascii_iequals(*a, "lsass.exe")))
      return finding(ProgramEffect::prints_credentials, "reaches the login process, which holds the passwords");
  if (auto f = registry_effect(name, args)) return f;
  if (changes_windows_system(name, args))
    return finding(ProgramEffect::runs_commands, "runs other commands or changes system settings");
  return std::nullopt;
}

}  // namespace vantro::policy_core::effects
