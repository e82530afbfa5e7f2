#pragma once
// The files that tools run later, as a call found them, and what to do when the call changed one that nobody
// was asked about: put it back, ask the person, and plant it again only when they keep it.

#include <sys/types.h>

#include <cstdint>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vantro::agent {

// One file's state: its bytes and mode, or where a link points. A file past the size a call's comparison holds
// is known by its identity alone (size, inode, change time) and cannot be written back.
struct WatchedFile {
  bool link = false;
  bool held = true;
  std::string bytes{};  // the content, or the link's target; empty when not held
  mode_t mode = 0644;
  std::uint64_t size = 0, inode = 0, changed_ns = 0;  // compared only when not held
  friend bool operator==(const WatchedFile&, const WatchedFile&) = default;
};

struct PlantedFile {
  std::string path;                     // relative to the workspace, "/" between components
  std::optional<WatchedFile> before{};  // absent: the call made it
  WatchedFile after{};
};

// Every file beneath `root` that common::is_runs_later_path_after_commands names, links never followed;
// beneath a `.git` folder only its config and hooks are looked at, and those of the repositories of its submodules
// and worktrees (`modules/`, `worktrees/`); dependency folders (node_modules) not at all. A folder that cannot be
// read is passed over.
class RunsLaterFiles {
 public:
  [[nodiscard]] static RunsLaterFiles take(const std::filesystem::path& root);
  // The files that are new or differ now from when this was taken, in path order; a removed one is not planted.
  [[nodiscard]] std::vector<PlantedFile> planted_since(const RunsLaterFiles& now) const;

  std::map<std::string, WatchedFile> files;
};

// Puts `file` back as it was before (removes it when the call made it) or, with `keep`, as the call left it;
// beneath `root` without following a link on the way. A text when the file could not be set; a state not held
// is never written, and what is there is then left alone.
[[nodiscard]] std::optional<std::string> set_planted(const std::filesystem::path& root, const PlantedFile& file,
                                                     bool keep);

}  // namespace vantro::agent
