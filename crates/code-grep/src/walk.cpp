// The walk keeps one level of ignore rules per folder on the current path; an entry is judged by the
// innermost rule that matches it, .ignore before .gitignore at each level, then info/exclude and the global
// excludes file.
#include "vantro/code_grep/walk.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "git_excludes.hpp"
#include "vantro/code_grep/ignore.hpp"
#include "vantro/common/atomic_file.hpp"

namespace vantro::code_grep {
namespace {

struct Level {
  // Where the paths below this level's folder begin inside the walk's path text.
  std::size_t offset;
  std::unique_ptr<IgnoreRules> dot_ignore;
  std::unique_ptr<IgnoreRules> git_ignore;
};

std::unique_ptr<IgnoreRules> read_rules(const std::string& path) {
  auto text = common::read_file_if_exists(path);
  if (!text || !*text) return nullptr;
  auto rules = std::make_unique<IgnoreRules>(IgnoreRules::parse(**text));
  if (rules->empty()) return nullptr;
  return rules;
}

bool exists_no_follow(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

EntryKind kind_of(unsigned char d_type, const std::string& path) {
  switch (d_type) {
    case DT_REG: return EntryKind::file;
    case DT_DIR: return EntryKind::dir;
    case DT_LNK: return EntryKind::symlink;
    case DT_UNKNOWN: break;
    default: return EntryKind::other;
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return EntryKind::other;
  if (S_ISREG(st.st_mode)) return EntryKind::file;
  if (S_ISDIR(st.st_mode)) return EntryKind::dir;
  if (S_ISLNK(st.st_mode)) return EntryKind::symlink;
  return EntryKind::other;
}

struct Listed {
  std::string name;
  unsigned char type;
};

class Walk {
 public:
  Walk(const WalkOptions& options, const WalkVisitor& visitor) : options_(options), visitor_(visitor) {}

  void run(std::string root, bool root_is_dir) {
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    path_ = std::move(root);
    root_offset_ = path_ == "/" ? 1 : path_.size() + 1;
    WalkEntry entry{path_, {}, path_, root_is_dir ? EntryKind::dir : EntryKind::file, 0};
    if (auto slash = path_.rfind('/'); slash != std::string::npos && path_.size() > 1) {
      entry.name = std::string_view(path_).substr(slash + 1);
    }
    if (visitor_.visit(entry) == WalkStep::stop || !root_is_dir) return;
    if (options_.parent_ignores) load_parents();
    walk_dir(0);
  }

 private:
  bool git_rules_apply() const { return options_.git_ignores && (!options_.require_git || repo_depth_ >= 0); }

  // Ignore files of the folders above the root, outermost first, and the repository that encloses it.
  void load_parents() {
    if (path_.empty() || path_.front() != '/') return;
    std::vector<std::size_t> ends;
    for (std::size_t i = path_.size(); i > 0; --i) {
      if (path_[i - 1] == '/') ends.push_back(i - 1);
    }
    // `ends` holds the parents innermost first; the root itself comes last in the loop below.
    std::vector<std::string> dirs;
    for (auto it = ends.rbegin(); it != ends.rend(); ++it) dirs.push_back(*it == 0 ? "/" : path_.substr(0, *it));
    std::optional<std::size_t> repo;
    for (std::size_t i = dirs.size(); i-- > 0;) {
      std::string base = dirs[i] == "/" ? "" : dirs[i];
      if (exists_no_follow(base + "/.git") || exists_no_follow(base + "/.jj")) {
        repo = i;
        break;
      }
    }
    bool root_repo = exists_no_follow(path_ + "/.git") || exists_no_follow(path_ + "/.jj");
    if (repo || root_repo) {
      std::string repo_dir = root_repo ? path_ : dirs[*repo];
      repo_depth_ = 0;
      load_repo_rules(repo_dir);
    }
    for (std::size_t i = 0; i < dirs.size(); ++i) {
      std::string base = dirs[i] == "/" ? "" : dirs[i];
      Level level{base.size() + 1, nullptr, nullptr};
      if (options_.ignore_files) level.dot_ignore = read_rules(base + "/.ignore");
      bool in_repo = repo && i >= *repo;
      if (options_.git_ignores && (in_repo || !options_.require_git))
        level.git_ignore = read_rules(base + "/.gitignore");
      if (level.dot_ignore || level.git_ignore) levels_.push_back(std::move(level));
    }
  }

  void load_repo_rules(const std::string& repo_dir) {
    if (!options_.git_ignores) return;
    repo_offset_ = repo_dir.size() + 1;
    exclude_ = read_rules(repo_dir + "/.git/info/exclude");
    if (auto global = detail::global_excludes_path()) global_ = read_rules(*global);
  }

  IgnoreVerdict judge(const WalkEntry& entry) const {
    bool is_dir = entry.kind == EntryKind::dir;
    bool git = git_rules_apply();
    for (auto it = levels_.rbegin(); it != levels_.rend(); ++it) {
      if (it->offset > entry.path.size()) continue;
      std::string_view rel = entry.path.substr(it->offset);
      if (it->dot_ignore) {
        if (auto v = it->dot_ignore->judge(rel, is_dir); v != IgnoreVerdict::none) return v;
      }
      if (git && it->git_ignore) {
        if (auto v = it->git_ignore->judge(rel, is_dir); v != IgnoreVerdict::none) return v;
      }
    }
    if (!git || repo_offset_ > entry.path.size()) return IgnoreVerdict::none;
    std::string_view rel = entry.path.substr(repo_offset_);
    for (const auto* rules : {exclude_.get(), global_.get()}) {
      if (rules == nullptr) continue;
      if (auto v = rules->judge(rel, is_dir); v != IgnoreVerdict::none) return v;
    }
    return IgnoreVerdict::none;
  }

  bool rules_keep(const WalkEntry& entry) const {
    if (entry.kind != EntryKind::dir && options_.include != nullptr) {
      bool hit = options_.include->matches(entry.relative);
      if (hit) return !options_.include_negated;
      if (!options_.include_negated) return false;
    }
    if (options_.skip_hidden && entry.name.starts_with('.')) return false;
    return judge(entry) != IgnoreVerdict::ignore;
  }

  // Lists a folder whole before judging its entries, so its own ignore files apply to all of them.
  bool walk_dir(std::size_t depth) {
    DIR* dir = ::opendir(path_.c_str());
    if (dir == nullptr) return true;
    std::vector<Listed> listed;
    bool has_dot_ignore = false, has_git_ignore = false, has_repo = false;
    while (dirent* ent = ::readdir(dir)) {
      std::string_view name = ent->d_name;
      if (name == "." || name == "..") continue;
      has_dot_ignore = has_dot_ignore || name == ".ignore";
      has_git_ignore = has_git_ignore || name == ".gitignore";
      has_repo = has_repo || name == ".git" || name == ".jj";
      listed.push_back({std::string(name), ent->d_type});
    }
    ::closedir(dir);

    std::size_t base = path_.size();
    bool entered_repo = false;
    if (has_repo && repo_depth_ < 0) {
      repo_depth_ = static_cast<int>(depth);
      entered_repo = true;
      load_repo_rules(path_);
    }
    bool pushed = false;
    if ((has_dot_ignore && options_.ignore_files) || (has_git_ignore && git_rules_apply())) {
      Level level{base + 1, nullptr, nullptr};
      if (has_dot_ignore && options_.ignore_files) level.dot_ignore = read_rules(path_ + "/.ignore");
      if (has_git_ignore && git_rules_apply()) level.git_ignore = read_rules(path_ + "/.gitignore");
      if (level.dot_ignore || level.git_ignore) {
        levels_.push_back(std::move(level));
        pushed = true;
      }
    }

    bool go_on = true;
    for (const Listed& item : listed) {
      path_.resize(base);
      path_ += '/';
      path_ += item.name;
      std::string_view full = path_;
      WalkEntry entry{full, full.substr(std::min(root_offset_, full.size())), full.substr(base + 1),
                      kind_of(item.type, path_), depth + 1};
      if (!rules_keep(entry) || (visitor_.keep && !visitor_.keep(entry))) continue;
      if (visitor_.visit(entry) == WalkStep::stop || (entry.kind == EntryKind::dir && !walk_dir(depth + 1))) {
        go_on = false;
        break;
      }
    }
    path_.resize(base);
    if (pushed) levels_.pop_back();
    if (entered_repo) {
      repo_depth_ = -1;
      exclude_.reset();
      global_.reset();
    }
    return go_on;
  }

  const WalkOptions& options_;
  const WalkVisitor& visitor_;
  std::string path_;
  std::size_t root_offset_ = 0;
  std::vector<Level> levels_;
  int repo_depth_ = -1;
  std::size_t repo_offset_ = 0;
  std::unique_ptr<IgnoreRules> exclude_;
  std::unique_ptr<IgnoreRules> global_;
};

}  // namespace

std::expected<void, std::error_code> walk_tree(const std::filesystem::path& root, const WalkOptions& options,
                                               const WalkVisitor& visitor) {
  struct stat st {};
  if (::stat(root.c_str(), &st) != 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  Walk(options, visitor).run(root.string(), S_ISDIR(st.st_mode));
  return {};
}

}  // namespace vantro::code_grep
