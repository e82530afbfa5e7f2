// write_file: create, overwrite or append; the file is always replaced through a temporary file, so a failed
// write leaves the old content, in the folder held from the walk to the rename (file_spot.hpp).
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include "../file_io.hpp"
#include "../file_tools.hpp"
#include "vantro/tool_api/schema.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/tool_api/args/file.hpp"
#include "vantro/file_tools/line_counts.hpp"
#include "vantro/tool_api/registry/catalogue.hpp"
#include "vantro/tool_api/tool_context.hpp"

namespace vantro::file_tools {
namespace {

transcript::tool_display::Diff diff_card(const std::filesystem::path& path, LineCounts counts,
                                         transcript::DiffChange change) {
  return {path.string(), {counts.added, counts.removed}, change, std::nullopt};
}

// A spot that could not be reached: a folder that could not be made, or a path refused on the way.
tool_api::ToolOutput spot_failure(const SpotError& e, const std::filesystem::path& path) {
  if (e.is_trailing_slash())
    return tool_api::ToolOutput::failed(fmt::format("cannot write {}/: {}", path.string(), e.reason()));
  if (e.creating && e.code.category() == std::generic_category())
    return tool_api::ToolOutput::failed(fmt::format("cannot create {}: {}", path.parent_path().string(), e.reason()));
  return tool_api::ToolOutput::failed(fmt::format("cannot write {}: {}", path.string(), e.reason()));
}

class WriteFile final : public tool_api::BuiltinTool {
 public:
  WriteFile() : BuiltinTool("write_file") {}

  tool_api::ToolDefinition definition() const override {
    using codec::JsonDocument;
    return {
        "write_file", "Write a file, overwriting by default. Parent directories are created.",
        tool_api::file::object_schema(
            JsonDocument::object(
                {{"path", tool_api::file::path_property("Absolute, or relative to the working directory")},
                 {"content", JsonDocument::object({{"type", "string"}})},
                 {"append", JsonDocument::object({{"type", "boolean"},
                                                  {"description", "Append instead of overwriting; default false"}})}}),
            tool_api::file::string_list({"path", "content"}))};
  }

  tool_api::ToolResult execute(const tool_api::ToolContext& context, std::string_view arguments) const override {
    auto args = tool_api::parse_tool_args<tool_api::file::write_file::Args>(arguments);
    if (!args) return std::unexpected(std::move(args.error()));
    auto resolved = tool_api::require_path_arg(context, "path", args->path);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    const std::filesystem::path& path = *resolved;
    const std::string shown = path.string();

    // Missing folders are made on the way: nothing after this refuses a new file.
    auto spot = open_file_spot(context, args->path, /*create_folders=*/true);
    if (!spot) return spot_failure(spot.error(), path);
    struct stat st {};
    bool exists = ::fstatat(spot->dir.get(), spot->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && S_ISDIR(st.st_mode)) return tool_api::ToolOutput::failed(fmt::format("{} is a directory", shown));
    // Held until the write, so an append from another call cannot slip in between.
    std::optional<LockedFile> locked;
    std::optional<std::string> old_bytes;
    if (exists) {
      auto read = read_locked(*spot);
      if (!read)
        return tool_api::ToolOutput::failed(
            fmt::format("cannot read {} before writing: {}", shown, read.error().reason()));
      locked = std::move(*read);
      old_bytes = std::move(locked->bytes);
    }
    bool old_is_text = old_bytes && !common::first_invalid_utf8(*old_bytes);
    if (args->append && exists && !old_is_text) {
      return tool_api::ToolOutput::failed(
          fmt::format("{} is not UTF-8 text; write_file will not append text to binary content", shown));
    }
    if (!args->append && old_bytes && *old_bytes == args->content) {
      return tool_api::ToolOutput::from_string(fmt::format("unchanged {} (content already matches)", shown))
          .push_display(diff_card(path, {}, transcript::DiffChange::Modified));
    }
    std::optional<std::string_view> old_text;
    if (old_is_text) old_text = *old_bytes;

    std::string new_text = args->append && old_text ? std::string(*old_text) + args->content : args->content;
    const std::string_view pieces[] = {new_text};
    auto written = locked ? replace_locked(*locked, *spot, pieces) : replace_at(*spot, pieces);
    if (!written) {
      return tool_api::ToolOutput::failed(fmt::format("cannot write {}: {}", shown, written.error().reason()));
    }
    LineCounts counts = count_changed_lines(old_text, new_text);
    std::string_view verb = !exists ? "created" : args->append ? "appended to" : "overwrote";
    return tool_api::ToolOutput::from_string(fmt::format("{} {} ({} bytes, +{} -{})", verb, shown, args->content.size(),
                                                         counts.added, counts.removed))
        .push_display(
            diff_card(path, counts, exists ? transcript::DiffChange::Modified : transcript::DiffChange::Created));
  }
};

}  // namespace

std::shared_ptr<const tool_api::Tool> make_write_file() { return std::make_shared<WriteFile>(); }

}  // namespace vantro::file_tools
