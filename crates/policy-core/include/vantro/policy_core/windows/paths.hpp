#pragma once
// Lexical Windows paths, their resolution against an analysis context, and their zones.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vantro/policy_core/operation.hpp"

namespace vantro::policy_core::windows {

struct DriveRoot {
  char letter;  // upper case
  bool operator==(const DriveRoot&) const = default;
};
struct UncRoot {
  std::string server;
  std::string share;
  bool operator==(const UncRoot&) const = default;
};
using WinRoot = std::variant<DriveRoot, UncRoot>;

struct WinAbsPath {
  std::vector<std::string> components;
  WinRoot root;

  bool starts_with(const WinAbsPath& prefix) const;
  std::string to_text() const;
  bool operator==(const WinAbsPath&) const = default;
};

struct WinPath {
  enum class Kind { Absolute, DriveRelative, Rooted, Relative, Provider };
  Kind kind = Kind::Relative;
  WinAbsPath absolute;                  // Absolute
  char letter = 0;                      // DriveRelative
  std::vector<std::string> components;  // DriveRelative, Rooted, Relative (".." kept)
  std::string text;                     // Provider
};

WinPath normalize_windows_path(std::string_view text);

struct PathRoots {
  std::optional<WinAbsPath> workspace;
  std::optional<WinAbsPath> home;

  static PathRoots make(std::string_view workspace, std::string_view home);
  Zone zone_of(const WinAbsPath& path) const;
};

struct AnalysisContext {
  std::optional<WinAbsPath> cwd;          // absent: untracked from here
  std::map<char, WinAbsPath> drive_cwds;  // last directory seen on each drive

  static AnalysisContext make(const WinAbsPath& cwd);
  void set_cwd(const WinAbsPath& path);
  void forget_cwd();
  void remember_drive_cwd(char letter, const WinAbsPath& path);
  std::optional<WinAbsPath> drive_cwd(char letter) const;
};

struct Resolution {
  enum class Kind { Absolute, Provider, Unresolved };
  Kind kind = Kind::Unresolved;
  WinAbsPath path;
};

Resolution resolve_windows_path(const PathRoots& roots, std::string_view text, const AnalysisContext& ctx);
ResolvedPath classify_path(const PathRoots& roots, std::string_view text, const AnalysisContext& ctx, bool dynamic);
ResolvedPath classify_unresolved_path(std::string_view text);
// A wildcard path ('*', '?') whose wildcards are all in its last component, which can neither name the
// parent folder nor a secret: plain_wildcard is the test on the text alone; classify_wildcard_path gives
// the folder's zone, with the pattern as the last component of `resolved`, or none.
bool plain_wildcard(std::string_view text);
std::optional<ResolvedPath> classify_wildcard_path(const PathRoots& roots, std::string_view text,
                                                   const AnalysisContext& ctx);
// A file name without an NTFS stream suffix ("a.txt:s:$DATA" names the file a.txt).
std::string_view strip_stream_suffix(std::string_view name);

}  // namespace vantro::policy_core::windows
