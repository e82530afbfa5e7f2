// list_dir: the direct children of a folder with sizes, or a depth-limited tree; folders of the ignore tables
// are left out by name.
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "limits.hpp"
#include "vantro/tool_api/schema.hpp"
#include "../search_tools.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/file_tools/ignore_flags.hpp"
#include "vantro/common/unique_fd.hpp"
#include "vantro/tool_api/read_path.hpp"
#include "vantro/tool_api/registry/catalogue.hpp"
#include "vantro/tool_api/args/search.hpp"
#include "vantro/tool_api/text.hpp"
#include "vantro/tool_api/tool_context.hpp"
#include "vantro/tool_api/truncation.hpp"
#include "vantro/common/word_table.hpp"

namespace vantro::file_tools {
namespace {

constexpr std::uint64_t kDefaultDepth = 3, kDefaultEntries = 200;

enum class ListedEntryKind : std::uint8_t { directory = 0, file = 1, symlink = 2, other = 3, unreadable = 4 };

struct ListedEntry {
  std::string name;
  ListedEntryKind kind;
  std::uint64_t size = 0;
};

bool dropped(const ListedEntry& e, file_tools::IgnoreFlags flags) {
  if (e.kind == ListedEntryKind::directory) {
    if (e.name == ".git") return true;
    if (!flags.respect_ignores) return false;
    return common::in_table(file_tools::DEFAULT_IGNORED_DIRS, e.name) ||
           (flags.skip_build_outputs && common::in_table(file_tools::BUILD_OUTPUT_DIRS, e.name));
  }
  return flags.respect_ignores && common::in_table(file_tools::JUNK_FILE_NAMES, e.name);
}

// The entries of the folder held open by `dir`, which stays open.
std::expected<std::vector<ListedEntry>, std::error_code> list_children(int dir, file_tools::IgnoreFlags flags) {
  const int own = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* handle = own < 0 ? nullptr : ::fdopendir(own);
  if (handle == nullptr) {
    const int err = errno;
    if (own >= 0) ::close(own);
    return std::unexpected(std::error_code(err, std::generic_category()));
  }
  std::vector<ListedEntry> entries;
  errno = 0;
  while (dirent* ent = ::readdir(handle)) {
    std::string_view raw = ent->d_name;
    if (raw == "." || raw == "..") continue;
    ListedEntry e{common::utf8_lossy(raw), ListedEntryKind::other};
    struct stat st {};
    if (::fstatat(::dirfd(handle), ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      e.kind = ListedEntryKind::unreadable;
    } else if (S_ISLNK(st.st_mode)) {
      e.kind = ListedEntryKind::symlink;
    } else if (S_ISDIR(st.st_mode)) {
      e.kind = ListedEntryKind::directory;
    } else if (S_ISREG(st.st_mode)) {
      e.kind = ListedEntryKind::file;
      e.size = static_cast<std::uint64_t>(st.st_size);
    }
    if (!dropped(e, flags)) entries.push_back(std::move(e));
    errno = 0;
  }
  int err = errno;
  ::closedir(handle);
  if (err != 0) return std::unexpected(std::error_code(err, std::generic_category()));
  std::sort(entries.begin(), entries.end(), [](const ListedEntry& a, const ListedEntry& b) {
    bool a_dir = a.kind == ListedEntryKind::directory, b_dir = b.kind == ListedEntryKind::directory;
    if (a_dir != b_dir) return a_dir;
    return a.name < b.name;
  });
  return entries;
}

std::string render_entry(const ListedEntry& e, std::string_view lead) {
  std::string line = std::string(lead) + e.name;
  switch (e.kind) {
    case ListedEntryKind::directory: return line + "/";
    case ListedEntryKind::file: return line + fmt::format(" ({} bytes)", e.size);
    case ListedEntryKind::symlink: return line + "@";
    case ListedEntryKind::other: return line;
    case ListedEntryKind::unreadable: return line + " (unreadable)";
  }
  return line;
}

struct Tree {
  file_tools::IgnoreFlags flags;
  std::uint64_t depth_limit;
  std::uint64_t entry_limit;
  std::uint64_t count = 0;
  std::string out;

  std::expected<void, std::error_code> render(int dir, std::uint64_t depth, const std::string& prefix) {
    auto entries = list_children(dir, flags);
    if (!entries) return std::unexpected(entries.error());
    for (std::size_t i = 0; i < entries->size(); ++i) {
      if (count >= entry_limit) return {};
      const ListedEntry& e = (*entries)[i];
      bool last = i + 1 == entries->size();
      out += prefix + render_entry(e, last ? "\u2514\u2500\u2500 " : "\u251c\u2500\u2500 ") + "\n";
      ++count;
      if (depth < depth_limit && e.kind == ListedEntryKind::directory) {
        // A subfolder that cannot be read keeps its line, with nothing under it.
        // Entered from the folder held open and never through a link: one swapped in meanwhile is not entered.
        const common::UniqueFd sub(::openat(dir, e.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (sub.valid()) (void)render(sub.get(), depth + 1, prefix + (last ? "    " : "\u2502   "));
      }
    }
    return {};
  }
};

class ListDir final : public tool_api::BuiltinTool {
 public:
  ListDir() : BuiltinTool("list_dir") {}

  tool_api::ToolDefinition definition() const override {
    using codec::JsonDocument;
    auto prop = [](std::string_view type, std::string_view description) {
      return JsonDocument::object({{"type", std::string(type)}, {"description", std::string(description)}});
    };
    auto bounded = [](std::uint64_t max, std::string description) {
      return JsonDocument::object(
          {{"type", "integer"}, {"minimum", 1}, {"maximum", max}, {"description", std::move(description)}});
    };
    JsonDocument schema = JsonDocument::object({
        {"type", "object"},
        {"properties",
         JsonDocument::object({
             {"path", prop("string",
                           "Directory, absolute or relative to the working directory; defaults to the "
                           "working directory")},
             {"recursive", prop("boolean", "Print a tree instead of the direct children; default false")},
             {"max_depth",
              bounded(kMaxListDepth,
                      fmt::format("Tree depth, children of the root being depth 1; default {}", kDefaultDepth))},
             {"max_entries",
              bounded(kMaxListEntries, fmt::format("Cap on entries printed; default {}", kDefaultEntries))},
             {"include_ignored",
              prop("boolean",
                   "Do not set unless strictly necessary: the default false already respects .gitignore and skips "
                   "target/, node_modules/ and build output, while enabling it lists those ignored trees, which is "
                   "slow. Only set true when the paths you need are genuinely inside an ignored directory, and then "
                   "narrow the scope with path/max_depth/max_entries")},
         })},
        {"additionalProperties", false},
    });
    return {"list_dir",
            "List a directory. By default its direct children with sizes; with recursive, a depth-limited tree. "
            "Dependencies, build output and .gitignored paths are left out. Use glob for path patterns and grep for "
            "file contents.",
            std::move(schema)};
  }

  tool_api::ToolResult execute(const tool_api::ToolContext& context, std::string_view arguments) const override {
    auto args = tool_api::parse_tool_args<tool_api::search::list_dir::Args>(arguments);
    if (!args) return std::unexpected(std::move(args.error()));
    if (args->path)
      if (auto checked = tool_api::check_path_text("path", *args->path); !checked)
        return std::unexpected(std::move(checked.error()));
    std::filesystem::path dir = args->path && !common::is_unicode_blank(*args->path)
                                    ? tool_api::resolve_tool_path(context, *args->path)
                                    : context.cwd;
    const std::string shown = dir.string();
    std::uint64_t depth = std::clamp<std::uint64_t>(args->max_depth.value_or(kDefaultDepth), 1, kMaxListDepth);
    std::uint64_t limit = std::clamp<std::uint64_t>(args->max_entries.value_or(kDefaultEntries), 1, kMaxListEntries);
    file_tools::IgnoreFlags flags = file_tools::ignore_flags(dir, !args->include_ignored);
    // Opened once, beneath the workspace, and listed through the descriptor only.
    auto opened = tool_api::open_for_reading(
        context, args->path && !common::is_unicode_blank(*args->path) ? std::string_view(*args->path) : ".",
        tool_api::ReadKind::any);
    if (!opened) {
      const auto& refusal = opened.error();
      if (refusal.left_workspace() || refusal.reached_secret())
        return tool_api::ToolOutput::failed(fmt::format("cannot read {}: {}", shown, refusal.reason()));
      if (refusal.code == std::errc::no_such_file_or_directory)
        return tool_api::ToolOutput::failed(shown + " does not exist");
      return tool_api::ToolOutput::failed(fmt::format("cannot read {}: {}", shown, refusal.reason()));
    }
    struct stat st {};
    if (::fstat(opened->fd.get(), &st) != 0) return tool_api::ToolOutput::failed(shown + " does not exist");
    if (!S_ISDIR(st.st_mode)) return tool_api::ToolOutput::failed(shown + " is not a directory");

    std::string text;
    std::uint64_t printed = 0;
    if (!args->recursive) {
      auto entries = list_children(opened->fd.get(), flags);
      if (!entries)
        return tool_api::ToolOutput::failed(fmt::format("cannot read {}: {}", shown, entries.error().message()));
      text = shown + ":\n";
      printed = std::min<std::uint64_t>(limit, entries->size());
      for (std::uint64_t i = 0; i < printed; ++i) text += render_entry((*entries)[i], "") + "\n";
      if (entries->size() > printed) {
        text += fmt::format("\u2026 {} more entries, past the {} limit\n", entries->size() - printed, limit);
      }
    } else {
      Tree tree{flags, depth, limit, 0, {}};
      tree.out = fmt::format("{} (depth {}):\n", shown, depth);
      if (auto done = tree.render(opened->fd.get(), 1, ""); !done) {
        return tool_api::ToolOutput::failed(fmt::format("cannot read {}: {}", shown, done.error().message()));
      }
      printed = tree.count;
      text = std::move(tree.out);
      if (printed >= limit) {
        text += fmt::format("\u2026 stopped at the {} entry limit; raise max_entries, or list a subdirectory\n", limit);
      }
    }
    if (printed == 0) return tool_api::ToolOutput::from_string(shown + " is empty");
    return tool_api::text_output_limited(context, text, tool_api::TruncationHint::NarrowRequest);
  }
};

}  // namespace

std::shared_ptr<const tool_api::Tool> make_list_dir() { return std::make_shared<ListDir>(); }

}  // namespace vantro::file_tools
