#pragma once
// Sensitive names and the zones of POSIX paths.
#include <optional>
#include <string>
#include <unordered_map>
#include <string_view>
#include <vector>

#include "vantro/policy_core/limits.hpp"
#include "vantro/policy_core/operation.hpp"

namespace vantro::policy_core {

// '*' matches any run of bytes; every other byte must be equal (case-sensitive).
bool matches_name_pattern(std::string_view pattern, std::string_view text);
// ASCII case folded, as a case-insensitive file system would.
bool is_sensitive_file_name(std::string_view name);
// Whether a name pattern ('*' any run, '?' one character) can match a sensitive file or folder name.
bool may_name_secret(std::string_view pattern);
// Whether some name matches both patterns (ASCII case folded).
bool patterns_overlap(std::string_view a, std::string_view b);

// Resolves absolute paths as the kernel would: symbolic links of the existing prefix followed,
// ".." taken after them; what does not exist is joined lexically. Remembers what it looked up,
// so one analysis asks the file system about each directory once.
class PathResolver {
 public:
  std::string resolve(std::string_view absolute);
  // A symbolic link an earlier command of the line makes: from here on `link` (absolute, resolved) is
  // followed to `target` (absolute) as the file system would.
  void add_link(std::string link, std::string target);
  void forget_links();
  bool has_made_links() const { return !made_links_.empty(); }

 private:
  struct Entry {
    std::string path;
    bool exists;
  };
  Entry walk(std::string_view absolute, int links);
  std::unordered_map<std::string, Entry> cache_;
  std::unordered_map<std::string, std::string> made_links_;
};

// "." dropped, ".." removes the previous component; the path must be absolute.
std::string normalize_path_lexically(std::string_view absolute);
// The absolute path with the longest existing prefix resolved through the file system
// (symbolic links followed), the rest normalised lexically. Falls back to the lexical form.
std::string normalize_path(std::string_view absolute);
// Whole-component prefix test of two normalised absolute paths.
bool path_starts_with(std::string_view path, std::string_view prefix);

struct PosixRoots {
  std::string workspace;
  std::string home;
  std::vector<std::string> sensitive_home;  // home joined with each sensitive entry
  mutable PathResolver resolver;
  // Folders an earlier command of the line filled with files that may be links to anywhere (an archive
  // extracted, a repository cloned): what lies below them is not resolved.
  mutable std::vector<std::string> unknown_below;

  // Relative texts are taken against the process's current directory.
  static PosixRoots make(std::string_view workspace, std::string_view home);
  Zone zone_of(std::string_view path) const;
};

ResolvedPath classify_posix_path(const PosixRoots& roots, std::string_view text, const std::optional<std::string>& cwd,
                                 bool has_pattern);
ResolvedPath classify_unresolved_posix_path(std::string_view raw, std::string_view path);
// Protected entries brought to the form targets are compared in.
std::vector<std::string> normalize_protected_paths(const std::vector<std::string>& paths);

}  // namespace vantro::policy_core
