// Whether the snapshots of a folder hold what a command is about to delete or overwrite: the names their
// rules leave out (ignored ones, dependency folders, files over the size limit, build folders past their
// count) are in no checkpoint, so undo cannot bring them back.
#include <dirent.h>
#include <git2.h>
#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "ignore_repo.hpp"
#include "vantro/checkpoint/router.hpp"
#include "vantro/common/paths.hpp"

namespace vantro::checkpoint {
namespace fs = std::filesystem;
namespace {

// Entries looked at below one path; past them what lies below counts as not held.
constexpr std::size_t kMaxProbedEntries = 20000;

bool listed(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

class Probe {
 public:
  Probe(git_repository* repo, const SnapshotRules& rules, std::string root)
      : repo_(repo), rules_(rules), root_(std::move(root)) {}

  // Nothing at `rel` or below it (relative to the folder) is left out of a snapshot.
  bool holds(const std::string& rel) {
    if (rel.empty()) return holds_children("", 0);
    std::size_t at = 0;
    while ((at = rel.find('/', at)) != std::string::npos) {
      const std::string folder = rel.substr(0, at++);
      if (listed(rules_.dependency_dirs, folder.substr(folder.rfind('/') + 1)) || ignored(folder, true)) return false;
    }
    return holds_entry(rel);
  }

 private:
  bool ignored(const std::string& rel, bool dir) {
    int is_ignored = 0;
    const std::string query = dir ? rel + "/" : rel;
    // An unanswered query cannot show the path is kept.
    if (git_ignore_path_is_ignored(&is_ignored, repo_, query.c_str()) != 0) return true;
    return is_ignored != 0;
  }

  bool holds_entry(const std::string& rel) {
    if (++seen_ > kMaxProbedEntries) return false;
    struct stat st;
    if (::lstat((root_ + "/" + rel).c_str(), &st) != 0) return true;  // nothing there to lose
    if (!S_ISDIR(st.st_mode)) {
      if (ignored(rel, false)) return false;
      return !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) <= rules_.max_file_bytes;
    }
    const std::string_view name = std::string_view(rel).substr(rel.rfind('/') + 1);
    if (ignored(rel, true) || listed(rules_.dependency_dirs, name)) return false;
    return holds_children(rel, listed(rules_.build_dirs, name) ? rules_.max_build_dir_files : 0);
  }

  // `cap`: a build folder with more entries than this is left out whole (0: no cap).
  bool holds_children(const std::string& rel, std::uint64_t cap) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir((rel.empty() ? root_ : root_ + "/" + rel).c_str()), ::closedir);
    if (!dir) return false;
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir.get())) {
      const std::string_view n = e->d_name;
      if (n == "." || n == "..") continue;
      if (names.size() >= kMaxProbedEntries || (cap != 0 && names.size() >= cap)) return false;
      names.emplace_back(n);
    }
    for (const auto& n : names)
      if (!holds_entry(rel.empty() ? n : rel + "/" + n)) return false;
    return true;
  }

  git_repository* repo_;
  const SnapshotRules& rules_;
  std::string root_;
  std::size_t seen_ = 0;
};

}  // namespace

std::expected<std::optional<std::string>, std::string> CheckpointRouter::first_uncaptured(
    const common::WorkspaceId& workspace, const fs::path& folder, std::span<const std::string> paths) const {
  const SnapshotRules rules = read_checkpoint_settings();
  // With checkpoints off there is no undo to lose.
  if (!rules.enabled || paths.empty()) return std::nullopt;
  const std::string root = common::absolute_path_string(folder);
  // A permission question may come before anything else of the process has used libgit2.
  static const int initialised = git_libgit2_init();
  (void)initialised;
  git_repository* repo = nullptr;
  if (auto opened = detail::open_ignore_repo(shadow_repository(workspace), root, detail::exclude_text(rules), &repo);
      !opened)
    return std::unexpected(opened.error().message());
  std::unique_ptr<git_repository, void (*)(git_repository*)> held(repo, git_repository_free);
  Probe probe(repo, rules, root);
  for (const auto& p : paths) {
    // The folder itself: everything in it.
    const std::string_view trimmed = std::string_view(p).substr(0, p.find_last_not_of('/') + 1);
    if (trimmed == root) {
      if (!probe.holds("")) return p;
      continue;
    }
    if (p.size() <= root.size() + 1 || !p.starts_with(root + "/")) continue;
    if (!probe.holds(p.substr(root.size() + 1))) return p;
  }
  return std::nullopt;
}

}  // namespace vantro::checkpoint
