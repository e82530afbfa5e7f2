// search: the walk with its name filters, the line searcher per file, then outlines for files with hits.
#include "vantro/code_grep/search.hpp"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "limits.hpp"
#include "line_matcher.hpp"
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

void label_hits(std::vector<SearchHit>& hits) {
  std::size_t i = 0;
  while (i < hits.size()) {
    std::size_t end = i;
    while (end < hits.size() && hits[end].path == hits[i].path) ++end;
    auto outline = build_outline(hits[i].path);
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
  (void)std::filesystem::status(root, probe);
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
    if (files.add(std::string(entry.path))) return WalkStep::next;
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
  if (options.with_symbols && !options.files_only) label_hits(outcome.hits);
  return outcome;
}

}  // namespace vantro::code_grep
