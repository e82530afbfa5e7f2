// Listing one folder and searching the tree by name: the gitignore-aware walk with the noise filter, the
// Git column for files, and the orders the file browser shows.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "vantro/code_grep/walk.hpp"
#include "vantro/common/preview.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/policy_core/text.hpp"
#include "workspaces/file_ops.hpp"
#include "workspaces/git_status.hpp"

namespace vantro::engine::workspaces {
namespace {

using code_grep::EntryKind;
using code_grep::WalkEntry;
using transcript::ApiError;

constexpr std::size_t kMaxSearchMatches = 5000;

constexpr std::string_view kNoiseDirs[] = {
    ".git",          "node_modules", "bower_components", ".pnpm-store", ".yarn",       ".venv",
    "venv",          "__pycache__",  ".pytest_cache",    ".mypy_cache", ".ruff_cache", ".tox",
    ".nox",          ".gradle",      ".terraform",       ".serverless", ".aws-sam",    ".turbo",
    ".parcel-cache", ".cache",       ".direnv",          ".idea",       ".vscode"};
constexpr std::string_view kBuildDirs[] = {"target",      "build",    "out",      "bin",    "obj",
                                           "_build",      "dist",     "coverage", ".next",  ".nuxt",
                                           ".svelte-kit", ".angular", ".output",  ".build", "DerivedData"};

template <std::size_t N>
bool listed(const std::string_view (&names)[N], std::string_view name) {
  return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// Build-output folder names count as noise only where no .gitignore (in the root or above) decides.
bool gitignore_at_or_above(const std::filesystem::path& root) {
  for (auto dir = root;; dir = dir.parent_path()) {
    struct stat st {};
    if (::stat((dir / ".gitignore").c_str(), &st) == 0 && S_ISREG(st.st_mode)) return true;
    if (dir == dir.parent_path()) return false;
  }
}

// A name that is not UTF-8, or that holds a "\" (shown as "/", and a separator in every request), has no
// faithful text: shown, it would name another file (or none) to every request. Such an entry, and a
// folder's whole subtree, are left out.
bool nameable(const WalkEntry& entry) {
  return entry.name.find('\\') == std::string_view::npos && !common::first_invalid_utf8(entry.name);
}

// The operations reach an entry by its whole path, which the system takes only up to PATH_MAX - 1 bytes;
// an entry past that could be listed but never opened, so the listing says so instead of showing it.
bool too_long(const WalkEntry& entry) { return entry.path.size() >= PATH_MAX; }
ApiError path_too_long(std::string_view rel) {
  return ApiError::invalid_argument("engine_invalid_argument", "路径太长（上限 " + std::to_string(PATH_MAX - 1) +
                                                                   " 字节），无法列出：" +
                                                                   common::first_line_clipped(git_path_text(rel)));
}

bool skip_noise_entry(const WalkEntry& entry, bool build_dirs_are_noise) {
  if (entry.kind == EntryKind::dir)
    return listed(kNoiseDirs, entry.name) || (build_dirs_are_noise && listed(kBuildDirs, entry.name));
  return entry.name == ".DS_Store" || entry.name == "Thumbs.db";
}

code_grep::WalkOptions walker_options() {
  code_grep::WalkOptions options;
  options.skip_hidden = true;
  options.ignore_files = true;
  options.git_ignores = true;
  options.require_git = false;
  options.parent_ignores = true;
  return options;
}

// Lower-casing with a fast path for ASCII, which most paths are.
std::string lower_text(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) >= 0x80) return policy_core::unicode_lower(text);
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Whether the lower-cased display form of `rel` contains `needle`. ASCII paths are lowered in `scratch`
// without allocating, as the walk does this for every entry of the tree.
bool display_contains(std::string_view rel, const std::string& needle, std::string& scratch) {
  scratch.assign(rel);
  for (char& c : scratch) {
    if (static_cast<unsigned char>(c) >= 0x80) return lower_text(git_path_text(rel)).find(needle) != std::string::npos;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    else if (c == '\\') c = '/';
  }
  return scratch.find(needle) != std::string::npos;
}

struct Walked {
  std::string rel;  // below the workspace root, "/" between components
  EntryKind kind;
};

// An entry for the reply: nothing for links; the size as the file system reports it. An entry that went
// away since the walk, or whose way now leads through a link, is left out.
Result<std::optional<api::WorkspaceFileEntry>> build_file_entry(
    const Root& root, const Walked& w, const std::unordered_map<std::string, unsigned>& status) {
  struct stat st {};
  if (!stat_beneath(root, w.rel, st)) {
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP || errno == EXDEV)
      return std::optional<api::WorkspaceFileEntry>();
    return Fail(io_failure("stat", w.rel, errno));
  }
  if (S_ISLNK(st.st_mode)) return std::optional<api::WorkspaceFileEntry>();
  api::WorkspaceFileEntry entry;
  const auto slash = w.rel.rfind('/');
  entry.name = common::utf8_lossy(slash == std::string::npos ? w.rel : w.rel.substr(slash + 1));
  entry.path = git_path_text(w.rel);
  entry.kind = S_ISDIR(st.st_mode) ? api::WorkspaceFileKind::directory : api::WorkspaceFileKind::file;
  entry.bytes = static_cast<std::uint64_t>(st.st_size);
  if (auto it = status.find(w.rel); it != status.end()) {
    entry.git = git_change_kind(it->second);
  }
  return std::optional(std::move(entry));
}

Result<std::vector<api::WorkspaceFileEntry>> build_entries(const Root& root, const std::vector<Walked>& walked) {
  std::vector<std::string> files;
  for (const auto& w : walked)
    if (w.kind != EntryKind::dir && w.kind != EntryKind::symlink) files.push_back(w.rel);
  const auto status = git_status_map(root.canonical, files);
  std::vector<api::WorkspaceFileEntry> out;
  out.reserve(walked.size());
  for (const auto& w : walked) {
    auto entry = build_file_entry(root, w, status);
    if (!entry) return Fail(std::move(entry.error()));
    if (*entry) out.push_back(std::move(**entry));
  }
  return out;
}

std::string join_rel(std::string_view dir, std::string_view rel) {
  if (dir.empty()) return std::string(rel);
  return std::string(dir) + "/" + std::string(rel);
}

}  // namespace

Result<std::vector<api::WorkspaceFileEntry>> list_directory(const std::filesystem::path& root_path,
                                                            std::string_view path) {
  auto root = canonical_workspace_root(root_path);
  if (!root) return Fail(std::move(root.error()));
  auto rel = relative_request_path(path);
  if (!rel) return Fail(std::move(rel.error()));
  auto target = resolve_existing_target(*root, *rel);
  if (!target) return Fail(std::move(target.error()));
  if (!S_ISDIR(target->st.st_mode))
    return Fail(ApiError::invalid_argument("workspace_target_not_directory", "目标不是目录"));

  const bool build_noise = !gitignore_at_or_above(root->canonical);
  const std::string dir = target->rel;
  std::vector<Walked> walked;
  code_grep::WalkVisitor visitor;
  std::optional<std::string> overlong;
  visitor.keep = [&](const WalkEntry& e) { return e.depth == 1 && nameable(e) && !skip_noise_entry(e, build_noise); };
  visitor.visit = [&](const WalkEntry& e) {
    if (e.depth != 1) return code_grep::WalkStep::next;
    if (too_long(e)) {
      overlong = join_rel(dir, e.relative);
      return code_grep::WalkStep::stop;
    }
    walked.push_back({join_rel(dir, e.relative), e.kind});
    return code_grep::WalkStep::next;
  };
  // The folder resolved above is the one walked, whatever its path names by now.
  code_grep::WalkOptions options = walker_options();
  options.root_fd = target->fd.get();
  const auto start = dir.empty() ? root->canonical : root->canonical / dir;
  if (auto done = code_grep::walk_tree(start, options, visitor); !done)
    return Fail(io_failure("walk", dir, done.error().value()));
  if (overlong) return Fail(path_too_long(*overlong));

  auto entries = build_entries(*root, walked);
  if (!entries) return entries;
  std::vector<std::pair<std::string, api::WorkspaceFileEntry>> keyed;
  for (auto& e : *entries) keyed.emplace_back(lower_text(e.name), std::move(e));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    const bool ad = a.second.kind == api::WorkspaceFileKind::directory,
               bd = b.second.kind == api::WorkspaceFileKind::directory;
    if (ad != bd) return ad;
    return a.first < b.first;
  });
  std::vector<api::WorkspaceFileEntry> out;
  out.reserve(keyed.size());
  for (auto& [key, e] : keyed) out.push_back(std::move(e));
  return out;
}

Result<std::vector<api::WorkspaceFileEntry>> search_files(const std::filesystem::path& root_path,
                                                          std::string_view query, std::optional<std::uint32_t> limit) {
  auto root = canonical_workspace_root(root_path);
  if (!root) return Fail(std::move(root.error()));
  std::string needle(common::trim_unicode_white_space(query));
  std::replace(needle.begin(), needle.end(), '\\', '/');
  needle = lower_text(needle);

  const bool build_noise = !gitignore_at_or_above(root->canonical);
  std::vector<Walked> matches;
  code_grep::WalkOptions options = walker_options();
  options.threads = code_grep::walk_threads(4);
  options.root_fd = root->fd.get();
  code_grep::WalkVisitor visitor;
  visitor.keep = [build_noise](const WalkEntry& e) { return nameable(e) && !skip_noise_entry(e, build_noise); };
  std::string scratch;
  std::optional<std::string> overlong;
  visitor.visit = [&](const WalkEntry& e) {
    if (e.depth == 0) return code_grep::WalkStep::next;
    // Whatever lies at or below it is out of reach, matching or not.
    if (too_long(e)) {
      overlong = std::string(e.relative);
      return code_grep::WalkStep::stop;
    }
    if (!needle.empty() && !display_contains(e.relative, needle, scratch)) return code_grep::WalkStep::next;
    matches.push_back({std::string(e.relative), e.kind});
    return matches.size() >= kMaxSearchMatches ? code_grep::WalkStep::stop : code_grep::WalkStep::next;
  };
  if (auto done = code_grep::walk_tree(root->canonical, options, visitor); !done)
    return Fail(io_failure("walk", "", done.error().value()));
  if (overlong) return Fail(path_too_long(*overlong));

  auto entries = build_entries(*root, matches);
  if (!entries) return entries;
  struct Ranked {
    int rank;
    bool dir;
    std::string lower_path;
    api::WorkspaceFileEntry entry;
  };
  std::vector<Ranked> ranked;
  ranked.reserve(entries->size());
  for (auto& e : *entries) {
    std::string name = lower_text(e.name), lpath = lower_text(e.path);
    int rank = 1;
    if (!needle.empty()) {
      rank = name == needle                           ? 0
             : name.starts_with(needle)               ? 1
             : name.find(needle) != std::string::npos ? 2
             : lpath.starts_with(needle)              ? 3
                                                      : 4;
    }
    const bool dir = e.kind == api::WorkspaceFileKind::directory;
    ranked.push_back({rank, dir, std::move(lpath), std::move(e)});
  }
  std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    if (a.dir != b.dir) return a.dir;
    if (a.lower_path.size() != b.lower_path.size()) return a.lower_path.size() < b.lower_path.size();
    return a.lower_path < b.lower_path;
  });
  const std::size_t keep = std::clamp<std::uint32_t>(limit.value_or(40), 1, 100);
  std::vector<api::WorkspaceFileEntry> out;
  for (std::size_t i = 0; i < ranked.size() && i < keep; ++i) out.push_back(std::move(ranked[i].entry));
  return out;
}

}  // namespace vantro::engine::workspaces
