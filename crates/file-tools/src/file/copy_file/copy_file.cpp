// copy_file: one file or a whole tree, listed in full before anything changes. A replaced destination is
// set aside first and put back when the copy fails, so a failure never costs the old destination.
#include <fmt/format.h>

#include "../file_tools.hpp"
#include "vantro/tool_api/schema.hpp"
#include "../transfer.hpp"
#include "vantro/codec/document.hpp"
#include "vantro/tool_api/copy_move.hpp"
#include "vantro/file_tools/tree.hpp"
#include "vantro/tool_api/registry/catalogue.hpp"
#include "vantro/tool_api/tool_context.hpp"
#include "../file_io.hpp"

namespace vantro::file_tools {

codec::JsonDocument transfer_schema();

namespace {

namespace fs = std::filesystem;

class CopyFile final : public tool_api::BuiltinTool {
 public:
  CopyFile() : BuiltinTool("copy_file") {}

  tool_api::ToolDefinition definition() const override {
    return {"copy_file",
            "Copy a file or complete directory tree, including empty directories, while leaving the source "
            "unchanged. Parent directories of the destination are created. Fails if the destination exists unless "
            "overwrite is set; overwrite replaces the entire destination, it does not merge directory trees.",
            transfer_schema()};
  }

  tool_api::ToolResult execute(const tool_api::ToolContext& context, std::string_view arguments) const override {
    auto prepared = prepare_transfer(context, arguments, "copy");
    if (auto* error = std::get_if<tool_api::ToolError>(&prepared)) return std::unexpected(std::move(*error));
    if (auto* out = std::get_if<tool_api::ToolOutput>(&prepared)) return std::move(*out);
    const Transfer& t = std::get<Transfer>(prepared);
    return t.source_is_dir ? copy_tree(context, t) : copy_one(t);
  }

 private:
  static tool_api::ToolOutput copy_one(const Transfer& t) {
    std::optional<SetAside> aside;
    if (t.replace) {
      auto set = SetAside::make(t.dest);
      if (!set)
        return tool_api::ToolOutput::failed(
            fmt::format("cannot replace {}: {}; the source was not copied", t.dest.string(), error_text(set.error())));
      aside.emplace(std::move(*set));
    }
    auto bytes = tool_api::copy_with_parents(t.source, t.dest, false);
    if (!bytes)
      return tool_api::ToolOutput::failed(
          fmt::format("cannot copy {}: {}", t.source.string(), error_text(bytes.error())));
    if (aside) {
      if (auto dropped = aside->drop(); !dropped) {
        return tool_api::ToolOutput::failed(
            fmt::format("copied {} to {} ({} bytes), but the old destination could not be "
                        "removed: {}",
                        t.source.string(), t.dest.string(), *bytes, error_text(dropped.error())));
      }
    }
    return tool_api::ToolOutput::from_string(
        fmt::format("copied {} to {} ({} bytes)", t.source.string(), t.dest.string(), *bytes));
  }

  static tool_api::ToolOutput copy_tree(const tool_api::ToolContext& context, const Transfer& t) {
    auto listed = collect_tree(t.source, MAX_TREE_ENTRIES);
    if (auto* many = std::get_if<TooManyEntries>(&listed)) {
      return tool_api::ToolOutput::failed(
          fmt::format("{} holds more than {} entries, past the {} this tool reports on. Ask "
                      "the user to copy a tree this size in their own shell.",
                      t.source.string(), many->count, MAX_TREE_ENTRIES));
    }
    if (auto* ec = std::get_if<std::error_code>(&listed)) {
      return tool_api::ToolOutput::failed(fmt::format("cannot read {}: {}", t.source.string(), error_text(*ec)));
    }
    const TreeListing& tree = std::get<TreeListing>(listed);
    std::optional<SetAside> aside;
    if (t.replace) {
      auto set = SetAside::make(t.dest);
      if (!set)
        return tool_api::ToolOutput::failed(
            fmt::format("cannot replace {}: {}; the source was not copied", t.dest.string(), error_text(set.error())));
      aside.emplace(std::move(*set));
    }
    std::error_code ec;
    fs::create_directories(t.dest, ec);
    if (ec) return tool_api::ToolOutput::failed(fmt::format("cannot create {}: {}", t.dest.string(), error_text(ec)));
    for (const fs::path& dir : tree.dirs) {
      fs::path target = t.dest / dir.lexically_relative(t.source);
      fs::create_directories(target, ec);
      if (ec) {
        return tool_api::ToolOutput::failed(
            fmt::format("created the destination root, then failed to create {}: {}; the copy is incomplete",
                        target.string(), error_text(ec)));
      }
    }
    std::uint64_t copied = 0, bytes = 0;
    const std::uint64_t total = tree.files.size();
    for (const fs::path& file : tree.files) {
      if (context.cancel.stop_requested()) {
        return tool_api::ToolOutput::cancelled(
            fmt::format("interrupted after copying {} of {} files from {}; the destination "
                        "is incomplete",
                        copied, total, t.source.string()));
      }
      auto done = tool_api::copy_with_parents(file, t.dest / file.lexically_relative(t.source), false);
      if (!done) {
        return tool_api::ToolOutput::failed(fmt::format("copied {} of {} files, then failed on {}: {}", copied, total,
                                                        file.string(), error_text(done.error())));
      }
      bytes += *done;
      ++copied;
    }
    if (aside) {
      if (auto dropped = aside->drop(); !dropped) {
        return tool_api::ToolOutput::failed(
            fmt::format("copied {} to {}, but the old destination could not be removed: {}", t.source.string(),
                        t.dest.string(), error_text(dropped.error())));
      }
    }
    std::uint64_t dirs = tree.dirs.size() + 1;
    return tool_api::ToolOutput::from_string(fmt::format("copied {} to {} ({} director{}, {} file{}, {} bytes)",
                                                         t.source.string(), t.dest.string(), dirs, dir_ending(dirs),
                                                         copied, file_ending(copied), bytes));
  }
};

}  // namespace

codec::JsonDocument transfer_schema() {
  using codec::JsonDocument;
  return tool_api::file::object_schema(
      JsonDocument::object({
          {"path", tool_api::file::path_property("Source, absolute or relative to the working directory")},
          {"to", tool_api::file::path_property("Destination, absolute or relative to the working directory")},
          {"overwrite", JsonDocument::object(
                            {{"type", "boolean"}, {"description", "Replace an existing destination; default false"}})},
      }),
      tool_api::file::string_list({"path", "to"}));
}

std::shared_ptr<const tool_api::Tool> make_copy_file() { return std::make_shared<CopyFile>(); }

}  // namespace vantro::file_tools
