// copy_file: one file or a whole tree, listed in full before anything changes. A replaced destination is
// set aside first and put back when the copy fails, so a failure never costs the old destination. Every
// entry is read and written through folders held from the first look (transfer_at.hpp).
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <optional>
#include <utility>
#include <variant>

#include "../file_io.hpp"
#include "../file_tools.hpp"
#include "../transfer.hpp"
#include "vantro/codec/document.hpp"
#include "vantro/file_tools/tree.hpp"
#include "vantro/tool_api/registry/catalogue.hpp"
#include "vantro/tool_api/schema.hpp"
#include "vantro/tool_api/tool_context.hpp"

namespace vantro::file_tools {

codec::JsonDocument transfer_schema();

namespace {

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
    Transfer& t = std::get<Transfer>(prepared);
    return t.source_is_dir ? copy_tree(context, t) : copy_one(context, t);
  }

 private:
  static std::optional<tool_api::ToolOutput> set_aside(const Transfer& t, std::optional<SetAside>& aside) {
    if (!t.replace) return std::nullopt;
    auto set = SetAside::make(*t.to);
    if (!set) {
      return tool_api::ToolOutput::failed(
          fmt::format("cannot replace {}: {}; the source was not copied", t.dest.string(), error_text(set.error())));
    }
    aside.emplace(std::move(*set));
    return std::nullopt;
  }

  static tool_api::ToolOutput copy_one(const tool_api::ToolContext& context, Transfer& t) {
    std::optional<SetAside> aside;
    if (auto refused = set_aside(t, aside)) return std::move(*refused);
    auto failed = [&](const std::string& why) {
      return tool_api::ToolOutput::failed(fmt::format("cannot copy {}: {}", t.source.string(), why));
    };
    auto to = reach_dest(context, t);
    if (!to) return failed(to.error().reason());
    auto bytes = copy_entry_at(t.from.dir.get(), t.from.name, (*to)->dir.get(), (*to)->name, t.dest, false);
    if (!bytes) return failed(error_text(bytes.error()));
    if (aside) {
      if (auto dropped = aside->drop()) {
        return tool_api::ToolOutput::failed(
            fmt::format("copied {} to {} ({} bytes), but the old destination could not be "
                        "removed: {}",
                        t.source.string(), t.dest.string(), *bytes, error_text(dropped)));
      }
    }
    return tool_api::ToolOutput::from_string(
        fmt::format("copied {} to {} ({} bytes)", t.source.string(), t.dest.string(), *bytes));
  }

  // The source folder, opened from its held folder without following a link, and its complete listing.
  static std::variant<std::pair<common::UniqueFd, TreeListing>, tool_api::ToolOutput> list_source(const Transfer& t) {
    auto unreadable = [&](const std::string& why) {
      return tool_api::ToolOutput::failed(fmt::format("cannot read {}: {}", t.source.string(), why));
    };
    auto root = open_folder_at(t.from.dir.get(), t.from.name);
    if (!root) return unreadable(tree_failure_text(t.from.path.parent_path(), {t.from.name, root.error()}));
    auto listed = collect_tree(root->get(), MAX_TREE_ENTRIES);
    if (auto* many = std::get_if<TooManyEntries>(&listed)) {
      return tool_api::ToolOutput::failed(
          fmt::format("{} holds more than {} entries, past the {} this tool reports on. Ask "
                      "the user to copy a tree this size in their own shell.",
                      t.source.string(), many->count, MAX_TREE_ENTRIES));
    }
    if (auto* ec = std::get_if<std::error_code>(&listed)) return unreadable(error_text(*ec));
    return std::pair{std::move(*root), std::move(std::get<TreeListing>(listed))};
  }

  // The destination folder, new, with every folder of the listing below it.
  static std::variant<common::UniqueFd, tool_api::ToolOutput> make_dest(const tool_api::ToolContext& context,
                                                                        Transfer& t, const TreeListing& tree) {
    auto uncreated = [&](const std::string& why) {
      return tool_api::ToolOutput::failed(fmt::format("cannot create {}: {}", t.dest.string(), why));
    };
    auto to = reach_dest(context, t);
    if (!to) return uncreated(to.error().reason());
    const FileSpot& spot = **to;
    if (::mkdirat(spot.dir.get(), spot.name.c_str(), 0700) != 0) return uncreated(error_text(last_error()));
    auto root = open_folder_at(spot.dir.get(), spot.name);
    if (!root) return uncreated(tree_failure_text(spot.path.parent_path(), {spot.name, root.error()}));
    if (auto failed = make_folders(root->get(), tree)) {
      return tool_api::ToolOutput::failed(
          fmt::format("created the destination root, then failed to create {}: {}; the copy is incomplete",
                      (t.dest / failed->at).string(), tree_failure_text(t.dest, *failed)));
    }
    return std::move(*root);
  }

  static tool_api::ToolOutput copy_tree(const tool_api::ToolContext& context, Transfer& t) {
    auto listed = list_source(t);
    if (auto* out = std::get_if<tool_api::ToolOutput>(&listed)) return std::move(*out);
    auto& [source, tree] = std::get<0>(listed);
    std::optional<SetAside> aside;
    if (auto refused = set_aside(t, aside)) return std::move(*refused);
    auto made = make_dest(context, t, tree);
    if (auto* out = std::get_if<tool_api::ToolOutput>(&made)) return std::move(*out);
    const common::UniqueFd& dest = std::get<common::UniqueFd>(made);
    const std::uint64_t total = tree.files;
    auto run = transfer_tree(source.get(), dest.get(), t.dest, tree, TreeMode::copy,
                             [&] { return !context.cancel.stop_requested(); });
    if (run.cancelled) {
      return tool_api::ToolOutput::cancelled(
          fmt::format("interrupted after copying {} of {} files from {}; the destination "
                      "is incomplete",
                      run.files, total, t.source.string()));
    }
    if (run.failure) {
      return tool_api::ToolOutput::failed(fmt::format("copied {} of {} files, then failed on {}: {}", run.files, total,
                                                      (t.source / run.failure->at).string(),
                                                      tree_failure_text(t.source, *run.failure)));
    }
    struct stat st {};
    if (::fstat(source.get(), &st) != 0 || ::fchmod(dest.get(), st.st_mode & 07777) != 0) {
      return tool_api::ToolOutput::failed(fmt::format("copied {} of {} files, then failed on {}: {}", run.files, total,
                                                      t.source.string(), error_text(last_error())));
    }
    if (aside) {
      if (auto dropped = aside->drop()) {
        return tool_api::ToolOutput::failed(
            fmt::format("copied {} to {}, but the old destination could not be removed: {}", t.source.string(),
                        t.dest.string(), error_text(dropped)));
      }
    }
    std::uint64_t dirs = tree.dirs + 1;
    return tool_api::ToolOutput::from_string(fmt::format("copied {} to {} ({} director{}, {} file{}, {} bytes)",
                                                         t.source.string(), t.dest.string(), dirs, dir_ending(dirs),
                                                         run.files, file_ending(run.files), run.bytes));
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
