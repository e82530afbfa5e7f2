// The status query behind the Git column of listings and searches.
#include "workspaces/git_status.hpp"

#include "vantro/common/utf8.hpp"
#include "workspaces/git_library.hpp"

namespace vantro::engine::workspaces {
namespace {

// The root's place in the work tree ("" at its top, else "dir/"), so that paths below the root become
// the repository's own.
std::optional<std::string> prefix_in_workdir(git_repository* repo, const std::filesystem::path& root) {
  const char* workdir = git_repository_workdir(repo);
  if (workdir == nullptr) return std::nullopt;
  std::error_code ec;
  const auto top = std::filesystem::canonical(workdir, ec);
  if (ec) return std::nullopt;
  const auto rel = root.lexically_relative(top);
  if (rel.empty() || *rel.begin() == "..") return std::nullopt;
  if (rel == ".") return std::string();
  return rel.generic_string() + "/";
}

}  // namespace

std::unordered_map<std::string, unsigned> git_status_map(const std::filesystem::path& canonical_root,
                                                         const std::vector<std::string>& paths) {
  std::unordered_map<std::string, unsigned> out;
  if (paths.empty()) return out;
  auto repo = discover_repository(canonical_root.string());
  if (!repo) return out;
  const auto prefix = prefix_in_workdir(repo.get(), canonical_root);
  if (!prefix) return out;

  std::vector<std::string> specs;
  specs.reserve(paths.size());
  for (const auto& p : paths) specs.push_back(*prefix + p);
  std::vector<char*> strings;
  strings.reserve(specs.size());
  for (auto& s : specs) strings.push_back(s.data());
  git_status_options opts;
  git_status_options_init(&opts, GIT_STATUS_OPTIONS_VERSION);
  opts.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
  opts.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_DISABLE_PATHSPEC_MATCH;
  opts.pathspec = {strings.data(), strings.size()};
  git_status_list* list_raw = nullptr;
  if (git_status_list_new(&list_raw, repo.get(), &opts) != 0) return out;
  GitStatusList list(list_raw);

  const std::size_t count = git_status_list_entrycount(list.get());
  for (std::size_t i = 0; i < count; ++i) {
    const git_status_entry* e = git_status_byindex(list.get(), i);
    const git_diff_delta* delta = e->head_to_index != nullptr ? e->head_to_index : e->index_to_workdir;
    if (delta == nullptr || delta->old_file.path == nullptr) continue;
    std::string_view path = delta->old_file.path;
    if (common::first_invalid_utf8(path) || !path.starts_with(*prefix)) continue;
    path.remove_prefix(prefix->size());
    const unsigned cleared = (1U << 5) | (1U << 6) | (1U << 13);
    out[std::string(path)] = static_cast<unsigned>(e->status) & ~cleared;
  }
  return out;
}

std::optional<api::GitChangeKind> git_change_kind(unsigned flags) {
  using api::GitChangeKind;
  if (flags & GIT_STATUS_CONFLICTED) return GitChangeKind::conflicted;
  if (flags & GIT_STATUS_WT_NEW) return GitChangeKind::untracked;
  if (flags & GIT_STATUS_INDEX_NEW) return GitChangeKind::added;
  if (flags & (GIT_STATUS_INDEX_DELETED | GIT_STATUS_WT_DELETED)) return GitChangeKind::deleted;
  if (flags & (GIT_STATUS_INDEX_RENAMED | GIT_STATUS_WT_RENAMED)) return GitChangeKind::renamed;
  if (flags &
      (GIT_STATUS_INDEX_MODIFIED | GIT_STATUS_INDEX_TYPECHANGE | GIT_STATUS_WT_MODIFIED | GIT_STATUS_WT_TYPECHANGE))
    return GitChangeKind::modified;
  return std::nullopt;
}

}  // namespace vantro::engine::workspaces
