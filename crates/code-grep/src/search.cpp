// search: the walk with its name filters, the line searcher per file, then outlines for files with hits.
#include "vantro/code_grep/search.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <cstring>
#include <unordered_map>

#include "limits.hpp"
#include "line_matcher.hpp"
#include "file_search.hpp"
#include "ordered_search.hpp"
#include "vantro/code_grep/walk.hpp"
#include "vantro/common/overloaded.hpp"
#include "vantro/common/sensitive_names.hpp"

namespace vantro::code_grep {
namespace {

bool listed(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool keep_by_name(const SearchOptions& options, const WalkEntry& entry) {
  if (entry.kind == EntryKind::dir) {
    return entry.name != ".git" && !listed(options.skip_dir_names, entry.name) &&
           !common::is_sensitive_dir_name(entry.name);
  }
  return !listed(options.skip_file_names, entry.name) && !common::is_sensitive_file_name(entry.name);
}

// The root as the walk spells the entries' paths.
std::string walk_root(const std::filesystem::path& root) {
  std::string r = root.string();
  while (r.size() > 1 && r.back() == '/') r.pop_back();
  return r;
}

// The hit's file as the search read it: beneath the held root when there is one.
std::optional<Outline> outline_of(const std::string& path, const std::string& root, int root_fd) {
  if (root_fd < 0) return build_outline(path);
  std::string_view relative;
  if (path != root) {
    const std::string prefix = root == "/" ? root : root + "/";
    if (!path.starts_with(prefix)) return std::nullopt;
    relative = std::string_view(path).substr(prefix.size());
  }
  const common::UniqueFd fd = detail::open_search_file(root_fd, path, relative);
  if (!fd.valid()) return std::nullopt;
  return build_outline(path, fd.get());
}

void label_hits(std::vector<SearchHit>& hits, const std::string& root, int root_fd) {
  std::size_t i = 0;
  while (i < hits.size()) {
    std::size_t end = i;
    while (end < hits.size() && hits[end].path == hits[i].path) ++end;
    auto outline = outline_of(hits[i].path, root, root_fd);
    for (std::size_t k = i; k < end && outline; ++k) {
      auto row = static_cast<std::uint32_t>(hits[k].line_number == 0 ? 0 : hits[k].line_number - 1);
      auto column = static_cast<std::uint32_t>(hits[k].column);
      hits[k].symbol = enclosing_symbol(*outline, row, column);
      hits[k].role = match_role(*outline, row, column);
    }
    i = end;
  }
}

}  // namespace

std::string SearchError::message() const {
  return std::visit(common::Overloaded{
                        [](const InvalidRegex& e) { return "invalid regex: " + e.message; },
                        [](const Walk& e) { return "walk failed: " + e.message; },
                        [](const Cancelled&) { return std::string("search cancelled"); },
                    },
                    value_);
}

std::expected<SearchOutcome, SearchError> search(const std::filesystem::path& root, std::string_view pattern,
                                                 const SearchOptions& options) {
  auto matcher = detail::LineMatcher::compile(pattern, options.case_sensitive);
  if (options.limit == 0) {
    SearchOutcome outcome;
    outcome.truncated = true;
    return outcome;
  }
  // The root's metadata is read before the pattern is judged, so a missing root is reported first.
  std::error_code probe;
  if (struct stat st{}; options.root_fd >= 0 && ::fstat(options.root_fd, &st) != 0)
    probe.assign(errno, std::generic_category());
  else if (options.root_fd < 0) (void)std::filesystem::status(root, probe);
  if (probe) return std::unexpected(SearchError(SearchError::Walk{root.string() + ": " + probe.message()}));
  if (!matcher) return std::unexpected(SearchError(SearchError::InvalidRegex{matcher.error()}));
  std::optional<GlobMatcher> include;
  bool include_negated = false;
  if (options.include) {
    std::string_view glob = *options.include;
    include_negated = glob.starts_with('!');
    if (include_negated) glob.remove_prefix(1);
    // A glob without "/" names files at any depth, as in an ignore file.
    std::string anchored = glob.find('/') == std::string_view::npos ? "**/" + std::string(glob) : std::string(glob);
    auto compiled = GlobMatcher::compile(anchored, GlobDialect::gitignore, true);
    if (!compiled) return std::unexpected(SearchError(SearchError::Walk{compiled.error()}));
    include = std::move(*compiled);
  }

  WalkOptions walk;
  walk.skip_hidden = !options.include_hidden;
  walk.git_ignores = !options.include_ignored;
  walk.parent_ignores = !options.include_ignored;
  walk.include = include ? &*include : nullptr;
  walk.include_negated = include_negated;
  walk.threads = walk_threads(kMaxSearchThreads);
  walk.root_fd = options.root_fd;

  bool cancelled = false, stopped = false;
  const std::atomic<bool>* cancel = options.cancel.get();
  detail::OrderedSearch files(*matcher, options, walk.threads);
  WalkVisitor visitor;
  visitor.keep = [&](const WalkEntry& entry) { return keep_by_name(options, entry); };
  visitor.visit = [&](const WalkEntry& entry) {
    if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) {
      cancelled = true;
      return WalkStep::stop;
    }
    if (entry.kind != EntryKind::file) return WalkStep::next;
    if (files.add(std::string(entry.path), std::string(entry.relative))) return WalkStep::next;
    stopped = true;
    return WalkStep::stop;
  };
  if (auto walked = walk_tree(root, walk, visitor); !walked) {
    return std::unexpected(SearchError(SearchError::Walk{root.string() + ": " + walked.error().message()}));
  }
  if (!cancelled && !files.finish()) cancelled = true;
  if (cancelled || (stopped && !files.outcome().truncated))
    return std::unexpected(SearchError(SearchError::Cancelled{}));
  SearchOutcome outcome = std::move(files.outcome());
  if (outcome.hits.size() > options.limit) outcome.hits.resize(options.limit);
  if (options.with_symbols && !options.files_only) label_hits(outcome.hits, walk_root(root), options.root_fd);
  return outcome;
}

}  // namespace vantro::code_grep
