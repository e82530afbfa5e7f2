// glob: paths below a root that match a glob pattern, newest first, from the gitignore-aware walk.
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include "vantro/file_tools/case_mode.hpp"
#include "vantro/tool_api/schema.hpp"
#include "../search_tools.hpp"
#include "vantro/code_grep/glob.hpp"
#include "vantro/common/sensitive_names.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/file_tools/ignore_flags.hpp"
#include "vantro/tool_api/read_path.hpp"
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

// A matching path below the root, kept in one text shared by all: no allocation per path on the thread that
// visits them.
struct Match {
  std::size_t at;
  std::size_t size;
  code_grep::FileTime modified;
};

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
bool newer(const Match& a, const Match& b, std::string_view paths) {
  if (a.modified.seconds != b.modified.seconds) return a.modified.seconds > b.modified.seconds;
  if (a.modified.nanos != b.modified.nanos) return a.modified.nanos > b.modified.nanos;
  return path_less(paths.substr(a.at, a.size), paths.substr(b.at, b.size));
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
    // Opened once, beneath the workspace, and walked from its descriptor only.
    auto opened =
        tool_api::open_for_reading(context, args->path ? std::string_view(*args->path) : ".", tool_api::ReadKind::any);
    if (!opened && (opened.error().left_workspace() || opened.error().reached_secret()))
      return tool_api::ToolOutput::failed(fmt::format("cannot search {}: {}", root.string(), opened.error().reason()));
    struct stat st {};
    if (!opened || ::fstat(opened->fd.get(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      return tool_api::ToolOutput::failed(fmt::format("{} is not a directory", root.string()));
    }
    bool case_sensitive = case_sensitive_for(args->case_mode, args->pattern);
    auto matcher = code_grep::GlobMatcher::compile(args->pattern, code_grep::GlobDialect::path, case_sensitive);
    if (!matcher) return tool_api::ToolOutput::failed("invalid pattern: " + matcher.error());
    std::uint64_t limit =
        std::clamp<std::uint64_t>(args->max_results.value_or(GLOB_DEFAULT_RESULTS), 1, GLOB_MAX_RESULTS);

    file_tools::IgnoreFlags flags = file_tools::ignore_flags(root, !args->include_ignored);
    code_grep::WalkOptions walk = file_tools::glob_walker(flags, root);
    walk.threads = code_grep::walk_threads(kMaxThreads);
    walk.root_fd = opened->fd.get();
    std::vector<Match> matches;
    std::string paths;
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
    // Matched and timed on the walk's threads, in the folders they hold open.
    visitor.timed = [&](const code_grep::WalkEntry& e) { return !e.relative.empty() && matcher->matches(e.relative); };
    visitor.visit = [&](const code_grep::WalkEntry& e) {
      if (context.cancel.stop_requested()) {
        cancelled = true;
        return code_grep::WalkStep::stop;
      }
      if (++seen > GLOB_WALK_LIMIT) {
        stopped = true;
        return code_grep::WalkStep::stop;
      }
      if (e.timed) {
        matches.push_back({paths.size(), e.relative.size(), e.modified});
        paths += e.relative;
      }
      return code_grep::WalkStep::next;
    };
    if (auto walked = code_grep::walk_tree(root, walk, visitor); !walked) {
      return tool_api::ToolOutput::failed(fmt::format("{} is not a directory", root.string()));
    }
    if (cancelled) return tool_api::ToolOutput::cancelled_text("search interrupted");
    if (matches.empty())
      return tool_api::ToolOutput::from_string(
          fmt::format("no paths match \"{}\" under {}", args->pattern, root.string()));

    std::uint64_t shown = std::min<std::uint64_t>(limit, matches.size());
    // Paths are unique, so the order is total and only the shown ones need sorting.
    std::partial_sort(matches.begin(), matches.begin() + static_cast<std::ptrdiff_t>(shown), matches.end(),
                      [&](const Match& a, const Match& b) { return newer(a, b, paths); });
    std::string text = fmt::format("{} path(s) matching \"{}\" under {}", matches.size(), args->pattern, root.string());
    if (limit < matches.size()) text += fmt::format(" \u2014 showing the {} most recently modified", shown);
    if (stopped)
      text += fmt::format(" \u2014 the walk stopped after {} entries, so there may be more", GLOB_WALK_LIMIT);
    text += ":\n";
    for (std::uint64_t i = 0; i < shown; ++i) {
      // A name need not be UTF-8; the report must be.
      std::string_view path = std::string_view(paths).substr(matches[i].at, matches[i].size);
      text += common::first_invalid_utf8(path) ? common::utf8_lossy(path) : std::string(path);
      text += '\n';
    }
    return tool_api::text_output_limited(context, text, tool_api::TruncationHint::NarrowRequest);
  }
};

}  // namespace

std::shared_ptr<const tool_api::Tool> make_glob() { return std::make_shared<Glob>(); }

}  // namespace vantro::file_tools
