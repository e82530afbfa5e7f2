// grep: the code search on a worker thread, watched by the call's cancellation, rendered as
// path:line: [role] (in kind symbol) text.
#include <fmt/format.h>
#include <sys/stat.h>

#include <atomic>
#include <exception>
#include <stop_token>
#include <thread>

#include "limits.hpp"
#include "vantro/file_tools/case_mode.hpp"
#include "vantro/tool_api/schema.hpp"
#include "../search_tools.hpp"
#include "vantro/code_grep/search.hpp"
#include "vantro/file_tools/ignore_flags.hpp"
#include "vantro/tool_api/read_path.hpp"
#include "vantro/tool_api/registry/catalogue.hpp"
#include "vantro/tool_api/args/search.hpp"
#include "vantro/tool_api/tool_context.hpp"
#include "vantro/tool_api/truncation.hpp"

namespace vantro::file_tools {
namespace {

constexpr std::uint64_t kDefaultMatches = 100;

std::string_view role_name(code_grep::MatchRole role) {
  switch (role) {
    case code_grep::MatchRole::def: return "def";
    case code_grep::MatchRole::call: return "call";
    case code_grep::MatchRole::comment: return "comment";
    case code_grep::MatchRole::string: return "string";
    default: return {};
  }
}

std::string display_path(const std::string& path, const std::string& base) {
  if (path.starts_with(base) && path.size() > base.size() && path[base.size()] == '/')
    return path.substr(base.size() + 1);
  if (base == "/" && path.starts_with('/')) return path.substr(1);
  return path;
}

std::string render(const code_grep::SearchOutcome& outcome, const tool_api::search::grep::Args& args,
                   const std::string& root, const std::string& base, std::uint64_t limit) {
  std::size_t n = outcome.hits.size();
  std::string out = fmt::format("{} {}{} for /{}/ under {}", n, args.files_only ? "file" : "match",
                                n == 1 ? "" : (args.files_only ? "s" : "es"), args.pattern, root);
  if (args.include) out += " (include: " + *args.include + ")";
  if (outcome.truncated) out += fmt::format(" \u2014 capped at {}, narrow the search to see more", limit);
  if (outcome.unreadable_files > 0) {
    out += fmt::format(" \u2014 {} file(s) could not be read and were skipped", outcome.unreadable_files);
  }
  out += "\n\n";
  for (const auto& hit : outcome.hits) {
    std::string path = display_path(hit.path, base);
    if (args.files_only) {
      out += path + "\n";
      continue;
    }
    for (const auto& line : hit.before) out += fmt::format("{}-{}-{}\n", path, line.line_number, line.text);
    out += fmt::format("{}:{}:", path, hit.line_number);
    if (auto role = role_name(hit.role); !role.empty()) out += fmt::format(" [{}]", role);
    if (hit.symbol) out += fmt::format(" (in {} {})", hit.symbol->kind, hit.symbol->qualified_name);
    out += " " + hit.text + "\n";
    for (const auto& line : hit.after) out += fmt::format("{}-{}-{}\n", path, line.line_number, line.text);
  }
  return out;
}

class Grep final : public tool_api::BuiltinTool {
 public:
  Grep() : BuiltinTool("grep") {}

  tool_api::ToolDefinition definition() const override {
    using codec::JsonDocument;
    auto prop = [](std::string_view type, std::string_view description) {
      return JsonDocument::object({{"type", std::string(type)}, {"description", std::string(description)}});
    };
    return {
        "grep",
        "Search file contents with a regular expression. Each match is reported as path:line:text, tagged with the "
        "symbol that encloses it and whether it is a definition, a call, a comment or a string \u2014 so one search "
        "distinguishes where something is defined from where it is used. Use this when you know a name, an error "
        "string or a config key but not the file. For filename patterns use glob; to read an implementation after a "
        "hit, use read_file.",
        tool_api::file::object_schema(
            JsonDocument::object({
                {"pattern", tool_api::file::path_property("Regular expression")},
                {"path", prop("string", "File or directory to search; defaults to the working directory")},
                {"include", prop("string", "File glob filter, e.g. \"*.rs\" or \"src/**/*.{js,ts}\"")},
                {"case_mode",
                 JsonDocument::object({{"type", "string"},
                                       {"enum", tool_api::file::string_list({"smart", "sensitive", "insensitive"})},
                                       {"description",
                                        "Case handling; smart (default) is sensitive only when the "
                                        "pattern contains uppercase letters"}})},
                {"context_lines", JsonDocument::object({{"type", "integer"},
                                                        {"minimum", 0},
                                                        {"maximum", kMaxGrepContextLines},
                                                        {"description",
                                                         "Lines shown before and after each match, like grep -C; "
                                                         "default 0"}})},
                {"files_only", prop("boolean", "Report only the paths of files that matched")},
                {"include_ignored",
                 prop("boolean",
                      "Do not set unless strictly necessary: the default false already respects .gitignore and skips "
                      "target/, node_modules/ and build output, while enabling it makes the search walk those ignored "
                      "trees, which is slow. Only set true when the content you need is genuinely inside an ignored "
                      "path, and then narrow the scope with path/include/max_matches")},
                {"max_matches",
                 JsonDocument::object({{"type", "integer"},
                                       {"minimum", 1},
                                       {"maximum", kMaxGrepMatches},
                                       {"description", fmt::format("Cap on reported matches; default {}, maximum {}",
                                                                   kDefaultMatches, kMaxGrepMatches)}})},
            }),
            tool_api::file::string_list({"pattern"}))};
  }

  tool_api::ToolResult execute(const tool_api::ToolContext& context, std::string_view arguments) const override {
    auto args = tool_api::parse_tool_args<tool_api::search::grep::Args>(arguments);
    if (!args) return std::unexpected(std::move(args.error()));
    if (args->pattern.empty()) return tool_api::ToolOutput::failed_text("pattern is required");
    if (args->path)
      if (auto checked = tool_api::check_path_text("path", *args->path); !checked)
        return std::unexpected(std::move(checked.error()));
    std::filesystem::path root = args->path ? tool_api::resolve_tool_path(context, *args->path) : context.cwd;
    // The root is opened once, beneath the workspace, and searched through its descriptor.
    auto opened =
        tool_api::open_for_reading(context, args->path ? *args->path : std::string_view("."), tool_api::ReadKind::any);
    if (!opened && (opened.error().left_workspace() || opened.error().reached_secret()))
      return tool_api::ToolOutput::failed(fmt::format("cannot search {}: {}", root.string(), opened.error().reason()));
    struct stat st {};
    if (!opened || ::fstat(opened->fd.get(), &st) != 0 || !(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode))) {
      return tool_api::ToolOutput::failed(root.string() + " is not a file or directory");
    }
    std::filesystem::path base = S_ISDIR(st.st_mode) || !root.has_parent_path() ? root : root.parent_path();
    std::uint64_t limit =
        args->max_matches.value_or(0) == 0 ? kDefaultMatches : std::min(*args->max_matches, kMaxGrepMatches);

    file_tools::IgnoreFlags flags = file_tools::ignore_flags(root, !args->include_ignored);
    code_grep::SearchOptions options;
    options.skip_dir_names = file_tools::skipped_dir_names(flags);
    if (flags.respect_ignores)
      options.skip_file_names.assign(file_tools::JUNK_FILE_NAMES.begin(), file_tools::JUNK_FILE_NAMES.end());
    options.include = args->include;
    options.limit = limit;
    options.context_lines = args->files_only ? 0 : std::min(args->context_lines, kMaxGrepContextLines);
    options.case_sensitive = case_sensitive_for(args->case_mode, args->pattern);
    options.include_ignored = args->include_ignored;
    options.files_only = args->files_only;
    options.with_symbols = !args->files_only;
    options.root_fd = opened->fd.get();
    if (context.cancel.stop_requested()) return tool_api::ToolOutput::cancelled_text("search interrupted");

    auto flag = std::make_shared<std::atomic<bool>>(false);
    options.cancel = flag;
    std::optional<std::expected<code_grep::SearchOutcome, code_grep::SearchError>> result;
    std::string failure;
    {
      std::stop_callback watcher(context.cancel, [flag] { flag->store(true); });
      std::jthread worker([&] {
        try {
          result = code_grep::search(root, args->pattern, options);
        } catch (const std::exception& e) {
          failure = e.what();
        }
      });
    }
    if (!result) return std::unexpected(tool_api::ToolError::failed("search task failed: " + failure));
    if (!*result) {
      const auto& error = result->error();
      if (std::holds_alternative<code_grep::SearchError::Cancelled>(error.value())) {
        return tool_api::ToolOutput::cancelled_text("search interrupted");
      }
      if (auto* bad = std::get_if<code_grep::SearchError::InvalidRegex>(&error.value())) {
        return tool_api::ToolOutput::failed("invalid regex: " + bad->message);
      }
      return tool_api::ToolOutput::failed("search failed: " + error.message());
    }
    const auto& outcome = **result;
    if (outcome.hits.empty()) {
      std::string note = args->include ? " (include: " + *args->include + ")" : "";
      return tool_api::ToolOutput::from_string("no matches for /" + args->pattern + "/ under " + root.string() + note);
    }
    return tool_api::text_output_limited(context, render(outcome, *args, root.string(), base.string(), limit),
                                         tool_api::TruncationHint::NarrowRequest);
  }
};

}  // namespace

std::shared_ptr<const tool_api::Tool> make_grep() { return std::make_shared<Grep>(); }

}  // namespace vantro::file_tools
