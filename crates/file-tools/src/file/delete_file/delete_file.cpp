// delete_file: one entry (a link itself, never its target), or a folder with everything in it; large
// folders, and the workspace root, the working folder or a folder holding either, only after the user agrees.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../file_spot.hpp"
#include "../file_tools.hpp"
#include "vantro/tool_api/schema.hpp"
#include "vantro/tool_api/ask_user.hpp"
#include "vantro/tool_api/confirm_form.hpp"
#include "vantro/tool_api/args/file.hpp"
#include "vantro/file_tools/tree.hpp"
#include "vantro/tool_api/registry/catalogue.hpp"
#include "vantro/tool_api/tool_context.hpp"

namespace vantro::file_tools {
namespace {

constexpr std::uint64_t DELETE_LIST_LIMIT = 200000;
constexpr std::uint64_t DELETE_CONFIRM_ABOVE = 100;

std::string err(int code) { return std::error_code(code, std::generic_category()).message(); }

class DeleteFile final : public tool_api::BuiltinTool {
 public:
  DeleteFile() : BuiltinTool("delete_file") {}

  tool_api::ToolDefinition definition() const override {
    using codec::JsonDocument;
    return {
        "delete_file",
        "Delete a file, or a directory and everything in it. Deleting a large directory asks the user to confirm "
        "the file count first. Prefer this over `shell rm`: it reports exactly how much was removed.",
        tool_api::file::object_schema(
            JsonDocument::object({{"path", tool_api::file::path_property("File or directory, absolute or relative to "
                                                                         "the working directory")}}),
            tool_api::file::string_list({"path"}))};
  }

  tool_api::ToolResult execute(const tool_api::ToolContext& context, std::string_view arguments) const override {
    auto args = tool_api::parse_tool_args<tool_api::file::delete_file::Args>(arguments);
    if (!args) return std::unexpected(std::move(args.error()));
    auto resolved = tool_api::require_path_arg(context, "path", args->path);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    const std::filesystem::path& target = *resolved;
    const std::string shown = target.string();
    // The entry is removed through the folder that holds it, reached without following a link, so that a
    // folder on the way swapped for a link since the permission decision leads nowhere else.
    auto spot = open_entry_spot(context, args->path);
    if (!spot) return tool_api::ToolOutput::failed(fmt::format("cannot delete {}: {}", shown, spot.error().reason()));
    struct stat st {};
    if (::fstatat(spot->dir.get(), spot->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return tool_api::ToolOutput::failed(fmt::format("cannot delete {}: {}", shown, err(errno)));
    if (!S_ISDIR(st.st_mode)) {
      // "link/" resolves to the link's target, but what goes is the link.
      const std::string gone = S_ISLNK(st.st_mode) ? spot->path.string() : shown;
      if (::unlinkat(spot->dir.get(), spot->name.c_str(), 0) != 0)
        return tool_api::ToolOutput::failed(fmt::format("cannot delete {}: {}", gone, err(errno)));
      return tool_api::ToolOutput::from_string("deleted " + gone);
    }

    auto listed = list_tree_files(target, DELETE_LIST_LIMIT);
    if (auto* ec = std::get_if<std::error_code>(&listed)) {
      return tool_api::ToolOutput::failed(fmt::format("cannot read {}: {}", shown, ec->message()));
    }
    bool more_than = std::holds_alternative<TooManyEntries>(listed);
    std::uint64_t count = more_than ? std::get<TooManyEntries>(listed).count
                                    : std::get<std::vector<std::filesystem::path>>(listed).size();
    // A folder that holds the working folder or the root takes them with it, so it counts as they do.
    bool special = path_within(tool_api::resolve_tool_path(context, "."), target) ||
                   path_within(resolve_tool_path(context, context.workspace_root.string()), target);
    if (special || count > DELETE_CONFIRM_ABOVE) {
      std::string message = fmt::format("{} contains {}{} files. Deleting it removes all of them.{}", shown,
                                        more_than ? "more than " : "", count,
                                        special ? " This is the workspace root or current working directory." : "");
      auto answer =
          tool_api::ask_user_via_ui(context, tool_api::confirm_form("Delete this directory?", std::move(message)));
      if (!answer && answer.error().is<tool_api::ToolError::Unavailable>()) {
        return tool_api::ToolOutput::refused(
            fmt::format("{} contains {} files, which needs the user's confirmation, and there "
                        "is no interface to ask. Delete a smaller path, or let the user remove "
                        "this one.",
                        shown, count));
      }
      if (!answer) return std::unexpected(std::move(answer.error()));
      if (!tool_api::confirmed(*answer)) {
        return tool_api::ToolOutput::refused(
            fmt::format("the user declined to delete {} ({} files); nothing was removed", shown, count));
      }
    }
    if (const int failure = remove_tree_at(spot->dir.get(), spot->name.c_str()); failure != 0) {
      if (failure == ELOOP || failure == ENOTDIR)
        return tool_api::ToolOutput::failed(
            fmt::format("cannot delete {}: {}", shown, link_error(spot->path).reason()));
      return tool_api::ToolOutput::failed(fmt::format("cannot delete {}: {}", shown, err(failure)));
    }
    return tool_api::ToolOutput::from_string(
        fmt::format("deleted {} ({}{} file{})", shown, more_than ? "more than " : "", count, count == 1 ? "" : "s"));
  }
};

}  // namespace

std::shared_ptr<const tool_api::Tool> make_delete_file() { return std::make_shared<DeleteFile>(); }

}  // namespace vantro::file_tools
