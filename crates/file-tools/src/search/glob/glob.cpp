// glob: paths below a root that match a glob pattern, newest first, from the gitignore-aware walk.
#include <fmt/format.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "vantro/file_tools/case_mode.hpp"
#include "vantro/tool_api/schema.hpp"
#include "../search_tools.hpp"
#include "vantro/code_grep/glob.hpp"
#include "vantro/common/sensitive_names.hpp"
#include "vantro/common/unique_fd.hpp"
#include "vantro/file_tools/ignore_flags.hpp"
#include "vantro/tool_api/registry/catalogue.hpp"
#include "vantro/tool_api/args/search.hpp"
#include "vantro/tool_api/text.hpp"
#include "vantro/tool_api/tool_context.hpp"
#include "vantro/tool_api/truncation.hpp"

namespace vantro::file_tools {
namespace {

constexpr std::uint64_t GLOB_DEFAULT_RESULTS = 100;
constexpr std::uint64_t GLOB_MAX_RESULTS = 1000;
constexpr std::uint64_t GLOB_WALK_LIMIT = 200000;
// Threads that list folders and read modification times; the disk and the kernel's locks gain little past this.
constexpr std::size_t kMaxThreads = 8;

struct Match {
  std::string path;
  // Where the path below the root begins.
  std::size_t relative_at;
  std::int64_t seconds = 0;
  std::int64_t nanos = 0;
  bool matched = false;
};

// Matches the walked paths against the glob and reads the modification times of those that match (links not
// followed; 0 when unreadable), on several threads: on a large tree these are most of the call. Keeps the
// matching ones.
void match_and_time(std::vector<Match>& entries, const code_grep::GlobMatcher& glob) {
  constexpr std::size_t kPerThread = 4096;
  std::size_t threads = std::clamp<std::size_t>(entries.size() / kPerThread, 1, kMaxThreads);
  threads = std::min<std::size_t>(threads, std::max(1u, std::thread::hardware_concurrency()));
  auto work = [&](std::size_t part) {
    std::size_t begin = entries.size() * part / threads, end = entries.size() * (part + 1) / threads;
    // Entries come folder by folder: each is looked up in its open folder, not from the root again.
    common::UniqueFd folder;
    std::string_view folder_path;
    for (std::size_t i = begin; i < end; ++i) {
      Match& m = entries[i];
      m.matched = glob.matches(std::string_view(m.path).substr(m.relative_at));
      if (!m.matched) continue;
      std::size_t slash = m.path.rfind('/');
      std::string_view parent = std::string_view(m.path).substr(0, slash == std::string::npos ? 0 : slash);
      if (slash == std::string::npos || slash == 0) {
        folder = common::UniqueFd();
        folder_path = {};
      } else if (parent != folder_path || !folder.valid()) {
        folder = common::UniqueFd(::open(std::string(parent).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        folder_path = parent;
      }
      struct stat entry {};
      int done = folder.valid() ? ::fstatat(folder.get(), m.path.c_str() + slash + 1, &entry, AT_SYMLINK_NOFOLLOW)
                                : ::lstat(m.path.c_str(), &entry);
      if (done != 0) continue;
      m.seconds = entry.st_mtim.tv_sec;
      m.nanos = entry.st_mtim.tv_nsec;
    }
  };
  {
    std::vector<std::jthread> pool;
    for (std::size_t part = 1; part < threads; ++part) pool.emplace_back(work, part);
    work(0);
  }
  std::erase_if(entries, [](const Match& m) { return !m.matched; });
}

// Paths component by component, as std::filesystem::path orders them, without building paths: at the first
// differing byte, the separator sorts before every other byte (a component that is a prefix of the other
// sorts first).
bool path_less(std::string_view a, std::string_view b) {
  auto [ia, ib] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  if (ib == b.end()) return false;
  if (ia == a.end()) return true;
  if (*ia == '/') return true;
  if (*ib == '/') return false;
  return static_cast<unsigned char>(*ia) < static_cast<unsigned char>(*ib);
}

// Newest first; equal times by path, component by component.
bool newer(const Match& a, const Match& b) {
  if (a.seconds != b.seconds) return a.seconds > b.seconds;
  if (a.nanos != b.nanos) return a.nanos > b.nanos;
  return path_less(a.path, b.path);
}

class Glob final : public tool_api::BuiltinTool {
 public:
  Glob() : BuiltinTool("glob") {}

  tool_api::ToolDefinition definition() const override {
    using codec::JsonDocument;
    auto text = [](std::string_view description) {
      return JsonDocument::object({{"type", "string"}, {"description", std::string(description)}});
    };
    return {
        "glob",
        "Find files and directories by path pattern, e.g. \"**/*.rs\" or \"docs/*.md\". Returns paths sorted by "
        "modification time, newest first, at most 100 of them. Use this when you know roughly where something lives "
        "but not its exact path. To search inside file contents use grep.",
        tool_api::file::object_schema(
            JsonDocument::object({
                {"pattern", tool_api::file::path_property("Glob pattern, e.g. \"**/*.rs\" or \"src/**/*.{js,ts}\"")},
                {"path", text("Directory to search from; defaults to the working directory")},
                {"case_mode",
                 JsonDocument::object({{"type", "string"},
                                       {"enum", tool_api::file::string_list({"smart", "sensitive", "insensitive"})},
                                       {"description",
                                        "Case handling; smart (default) is sensitive only when the "
                                        "pattern contains uppercase letters"}})},
                {"include_ignored",
                 JsonDocument::object(
                     {{"type", "boolean"},
                      {"description",
                       "Do not set unless strictly necessary: the default false already respects .gitignore and "
                       "skips target/, node_modules/ and build output, while enabling it walks those ignored trees, "
                       "which is slow. Only set true when the paths you need are genuinely inside an ignored "
                       "directory, and then narrow the scope with path/max_results"}})},
                {"max_results",
                 JsonDocument::object({{"type", "integer"},
                                       {"minimum", 1},
                                       {"maximum", GLOB_MAX_RESULTS},
                                       {"description", fmt::format("Maximum paths returned; default {}, maximum {}",
                                                                   GLOB_DEFAULT_RESULTS, GLOB_MAX_RESULTS)}})},
            }),
            tool_api::file::string_list({"pattern"}))};
  }

  tool_api::ToolResult execute(const tool_api::ToolContext& context, std::string_view arguments) const override {
    auto args = tool_api::parse_tool_args<tool_api::search::glob::Args>(arguments);
    if (!args) return std::unexpected(std::move(args.error()));
    if (common::is_unicode_blank(args->pattern)) return tool_api::ToolOutput::failed_text("pattern is required");
    if (args->path)
      if (auto checked = tool_api::check_path_text("path", *args->path); !checked)
        return std::unexpected(std::move(checked.error()));
    std::filesystem::path root = args->path ? tool_api::resolve_tool_path(context, *args->path) : context.cwd;
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      return tool_api::ToolOutput::failed(fmt::format("{} is not a directory", root.string()));
    }
    bool case_sensitive = case_sensitive_for(args->case_mode, args->pattern);
    auto matcher = code_grep::GlobMatcher::compile(args->pattern, code_grep::GlobDialect::path, case_sensitive);
    if (!matcher) return tool_api::ToolOutput::failed("invalid pattern: " + matcher.error());
    std::uint64_t limit =
        std::clamp<std::uint64_t>(args->max_results.value_or(GLOB_DEFAULT_RESULTS), 1, GLOB_MAX_RESULTS);

    file_tools::IgnoreFlags flags = file_tools::ignore_flags(root, !args->include_ignored);
    code_grep::WalkOptions walk = file_tools::glob_walker(flags, root);
    walk.threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kMaxThreads);
    std::vector<Match> matches;
    std::uint64_t seen = 0;
    bool stopped = false, cancelled = false;
    code_grep::WalkVisitor visitor;
    // Secret stores are neither listed nor entered, whatever the flags.
    visitor.keep = [&](const code_grep::WalkEntry& e) {
      if (e.kind == code_grep::EntryKind::dir ? common::is_sensitive_dir_name(e.name)
                                              : common::is_sensitive_file_name(e.name)) {
        return false;
      }
      return file_tools::keep_walk_entry(flags, e);
    };
    visitor.visit = [&](const code_grep::WalkEntry& e) {
      if (context.cancel.stop_requested()) {
        cancelled = true;
        return code_grep::WalkStep::stop;
      }
      if (++seen > GLOB_WALK_LIMIT) {
        stopped = true;
        return code_grep::WalkStep::stop;
      }
      if (!e.relative.empty()) matches.push_back({std::string(e.path), e.path.size() - e.relative.size()});
      return code_grep::WalkStep::next;
    };
    if (auto walked = code_grep::walk_tree(root, walk, visitor); !walked) {
      return tool_api::ToolOutput::failed(fmt::format("{} is not a directory", root.string()));
    }
    if (cancelled) return tool_api::ToolOutput::cancelled_text("search interrupted");
    match_and_time(matches, *matcher);
    if (matches.empty())
      return tool_api::ToolOutput::from_string(
          fmt::format("no paths match \"{}\" under {}", args->pattern, root.string()));

    std::uint64_t shown = std::min<std::uint64_t>(limit, matches.size());
    // Paths are unique, so the order is total and only the shown ones need sorting.
    std::vector<const Match*> order(matches.size());
    for (std::size_t i = 0; i < matches.size(); ++i) order[i] = &matches[i];
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(shown), order.end(),
                      [](const Match* a, const Match* b) { return newer(*a, *b); });
    std::string text = fmt::format("{} path(s) matching \"{}\" under {}", matches.size(), args->pattern, root.string());
    if (limit < matches.size()) text += fmt::format(" \u2014 showing the {} most recently modified", shown);
    if (stopped)
      text += fmt::format(" \u2014 the walk stopped after {} entries, so there may be more", GLOB_WALK_LIMIT);
    text += ":\n";
    for (std::uint64_t i = 0; i < shown; ++i) {
      text += std::string_view(order[i]->path).substr(order[i]->relative_at);
      text += '\n';
    }
    return tool_api::text_output_limited(context, text, tool_api::TruncationHint::NarrowRequest);
  }
};

}  // namespace

std::shared_ptr<const tool_api::Tool> make_glob() { return std::make_shared<Glob>(); }

}  // namespace vantro::file_tools
