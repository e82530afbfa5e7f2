#include <gtest/gtest.h>

#include <filesystem>

#include "test_support.hpp"
#include "vantro/policy_core/posix_paths.hpp"
#include "vantro/policy_core/windows/paths.hpp"

using namespace vantro::policy_core;
namespace win = vantro::policy_core::windows;

TEST(SensitiveNames, Patterns) {
  for (const char* yes : {"id_rsa.pub", "id_ed25519", "server.pem", ".env", ".env.local", "credentials", "a.pfx",
                          ".netrc", ".PYPIRC", "ID_RSA", ".ENV", ".Env.production", "Server.PEM", "Credentials"})
    EXPECT_TRUE(is_sensitive_file_name(yes)) << yes;
  for (const char* no : {".envrc", "my.env", "credentials.json", "pem", ".ENVRC"})
    EXPECT_FALSE(is_sensitive_file_name(no)) << no;
}

TEST(SensitiveNames, PatternsThatMayNameOne) {
  for (const char* yes : {"*.pem", ".env*", "id_*", "*rsa", "*", "cred*", "server*", "*.KEY", ".e?v", "*.ssh"})
    EXPECT_TRUE(may_name_secret(yes)) << yes;
  for (const char* no : {"*.cpp", "*.h", "*.txt", "a?.c", "*.pub", "Makefile"}) EXPECT_FALSE(may_name_secret(no)) << no;
}

TEST(PosixZones, Classification) {
  auto roots = PosixRoots::make("/w", "/home/u");
  const std::optional<std::string> cwd = "/w";
  struct Case {
    const char* text;
    std::optional<std::string> cwd;
    bool pattern;
    const char* shown;
  };
  const Case cases[] = {
      {"~/.ssh/config", cwd, false, "~/.ssh/config -> /home/u/.ssh/config [sensitive]"},
      {"~/.config/ghost", cwd, false, "~/.config/ghost -> /home/u/.config/ghost [home]"},
      {"~/.config/gh/hosts.yml", cwd, false, "~/.config/gh/hosts.yml -> /home/u/.config/gh/hosts.yml [sensitive]"},
      {"/w/.env", cwd, false, "/w/.env -> /w/.env [sensitive]"},
      {"src/a.rs", cwd, false, "src/a.rs -> /w/src/a.rs [workspace]"},
      {"~/notes.txt", cwd, false, "~/notes.txt -> /home/u/notes.txt [home]"},
      {"/data/x", cwd, false, "/data/x -> /data/x [other]"},
      {"/etc/shadow", cwd, false, "/etc/shadow -> /etc/shadow [sensitive]"},
      {"/usr/bin/env", cwd, false, "/usr/bin/env -> /usr/bin/env [system]"},
      {"src/a.txt", std::nullopt, false, "src/a.txt -> <unresolved> [unresolved]"},
      {"x/.ssh/key", std::nullopt, false, "x/.ssh/key -> <unresolved> [sensitive]"},
      {"a/.config/b", std::nullopt, false, "a/.config/b -> <unresolved> [sensitive]"},
      {"deploy.pem", std::nullopt, false, "deploy.pem -> <unresolved> [sensitive]"},
      {"~/.aws/*", cwd, true, "~/.aws/* -> <unresolved> [sensitive]"},
      // Another user's home (and the previous directory) cannot be known here; ~+ is the cwd.
      {"~user/x", cwd, false, "~user/x -> <unresolved> [unresolved]"},
      {"~root/.ssh/id_rsa", cwd, false, "~root/.ssh/id_rsa -> <unresolved> [sensitive]"},
      {"~-/x", cwd, false, "~-/x -> <unresolved> [unresolved]"},
      {"~+/x", cwd, false, "~+/x -> /w/x [workspace]"},
      {"a/../../w2", cwd, false, "a/../../w2 -> /w2 [other]"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(display(classify_posix_path(roots, c.text, c.cwd, c.pattern)), c.shown) << c.text;
}

// A link inside the workspace that points into the home folder is zoned where it points.
TEST(PosixZones, SymlinksOfTheExistingPrefixAreResolved) {
  namespace fs = std::filesystem;
  fs::path base = fs::temp_directory_path() / ("vantro-policy-zones-" + std::to_string(::getpid()));
  fs::remove_all(base);
  fs::create_directories(base / "ws");
  fs::create_directories(base / "home" / ".ssh");
  fs::create_symlink(base / "home", base / "ws" / "link");
  auto roots = PosixRoots::make((base / "ws").string(), (base / "home").string());
  const std::optional<std::string> cwd = (base / "ws").string();
  EXPECT_EQ(classify_posix_path(roots, "link/.bashrc", cwd, false).zone, Zone::home);
  EXPECT_EQ(classify_posix_path(roots, "link/.ssh/id_ed25519", cwd, false).zone, Zone::sensitive);
  EXPECT_EQ(classify_posix_path(roots, "link/new/dir/file", cwd, false).resolved,
            (base / "home" / "new" / "dir" / "file").string());
  EXPECT_EQ(classify_posix_path(roots, "plain.txt", cwd, false).zone, Zone::workspace);
  fs::remove_all(base);
}

TEST(WindowsPaths, NormalisationAndResolution) {
  auto roots = win::PathRoots::make("C:\\w", "C:\\Users\\u");
  auto ctx = win::AnalysisContext::make(win::normalize_windows_path("C:\\w").absolute);
  struct Case {
    const char* text;
    const char* shown;
  };
  const Case cases[] = {
      {"C:/Users/Me/./x/../y ", "C:/Users/Me/./x/../y  -> C:\\Users\\Me\\y [other]"},
      {"C:\\Windows\\System32\\config\\SAM",
       "C:\\Windows\\System32\\config\\SAM -> C:\\Windows\\System32\\config\\SAM [sensitive]"},
      {"C:\\Windows\\notepad.exe", "C:\\Windows\\notepad.exe -> C:\\Windows\\notepad.exe [system]"},
      {"\\\\srv\\share\\windows", "\\\\srv\\share\\windows -> \\\\srv\\share\\windows [network]"},
      {"D:\\work\\KEY.PEM", "D:\\work\\KEY.PEM -> D:\\work\\KEY.PEM [sensitive]"},
      {"~\\.ssh\\id_ed25519", "~\\.ssh\\id_ed25519 -> C:\\Users\\u\\.ssh\\id_ed25519 [sensitive]"},
      {"HKLM:\\Software", "HKLM:\\Software -> <unresolved> [provider]"},
      {"Env:PATH", "Env:PATH -> <unresolved> [provider]"},
      {"1:x", "1:x -> C:\\w\\1 [workspace]"},  // "x" is a stream of the file 1
      {"", " -> C:\\w [workspace]"},
      {"src\\a.rs", "src\\a.rs -> C:\\w\\src\\a.rs [workspace]"},
      {"D:x", "D:x -> <unresolved> [unresolved]"},
      // Verbatim and device prefixes, and NTFS streams, name the plain files.
      {"\\\\?\\C:\\Users\\u\\.kube\\config",
       "\\\\?\\C:\\Users\\u\\.kube\\config -> C:\\Users\\u\\.kube\\config [sensitive]"},
      {"\\\\.\\C:\\Users\\u\\x", "\\\\.\\C:\\Users\\u\\x -> C:\\Users\\u\\x [home]"},
      {"\\\\?\\UNC\\srv\\s\\x", "\\\\?\\UNC\\srv\\s\\x -> \\\\srv\\s\\x [network]"},
      {"C:\\w\\.env::$DATA", "C:\\w\\.env::$DATA -> C:\\w\\.env [sensitive]"},
      {"C:\\w\\.env .", "C:\\w\\.env . -> C:\\w\\.env [sensitive]"},
  };
  for (const auto& c : cases) EXPECT_EQ(display(win::classify_path(roots, c.text, ctx, false)), c.shown) << c.text;

  EXPECT_EQ(win::classify_path(roots, "D:\\work\\KEY.PEM", ctx, true).zone, Zone::sensitive);
  EXPECT_EQ(win::classify_path(roots, "$env:USERPROFILE\\.aws\\config", ctx, true).zone, Zone::sensitive);
  EXPECT_EQ(win::classify_path(roots, "%APPDATA%\\..\\AppData\\x", ctx, true).zone, Zone::unresolved);
  EXPECT_EQ(win::classify_path(roots, "$x\\.env:stream", ctx, true).zone, Zone::sensitive);

  win::AnalysisContext unc = win::AnalysisContext::make(win::normalize_windows_path("\\\\srv\\pub\\a").absolute);
  EXPECT_EQ(win::classify_path(roots, "\\x", unc, false).resolved, "\\\\srv\\pub\\x");
  win::PathRoots no_home = win::PathRoots::make("C:\\w", "relative");
  EXPECT_EQ(win::classify_path(no_home, "~", ctx, false).zone, Zone::unresolved);

  auto drive_rel = win::normalize_windows_path("C:..\\x");
  EXPECT_EQ(drive_rel.kind, win::WinPath::Kind::DriveRelative);
  EXPECT_EQ(drive_rel.components, (std::vector<std::string>{"..", "x"}));
}
