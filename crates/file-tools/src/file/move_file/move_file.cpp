// move_file: rename where possible; across volumes the listed files move one by one and only the listed
// folders are removed afterwards, so nothing created in the source meanwhile is lost.
#include <fmt/format.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "../file_tools.hpp"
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

class MoveFile final : public tool_api::BuiltinTool {
 public:
  MoveFile() : BuiltinTool("move_file") {}

  tool_api::ToolDefinition definition() const override {
    return {"move_file",
            "Rename or move a file or complete directory tree, including empty directories. Parent directories of "
            "the destination are created. Fails if the destination exists unless overwrite is set; overwrite "
            "replaces the entire destination rather than merging trees. Prefer this over `shell mv`: it reports "
            "exactly what moved.",
            transfer_schema()};
  }

  tool_api::ToolResult execute(const tool_api::ToolContext& context, std::string_view arguments) const override {
    auto prepared = prepare_transfer(context, arguments, "move");
    if (auto* error = std::get_if<tool_api::ToolError>(&prepared)) return std::unexpected(std::move(*error));
    if (auto* out = std::get_if<tool_api::ToolOutput>(&prepared)) return std::move(*out);
    const Transfer& t = std::get<Transfer>(prepared);
    if (t.same_file) return rename_in_place(t);
    return t.source_is_dir ? move_tree(context, t) : move_one(t);
  }

 private:
  // A case-only rename: one rename, the source is never removed first. Two hard links of one file are two
  // entries, where rename(2) does nothing and succeeds: the move is then the removal of the source's name.
  static tool_api::ToolOutput rename_in_place(const Transfer& t) {
    if (!case_variants(t.source, t.dest)) {
      if (::unlink(t.source.c_str()) != 0) {
        return tool_api::ToolOutput::failed(
            fmt::format("cannot move {}: {}", t.source.string(), error_text(last_error())));
      }
      return tool_api::ToolOutput::from_string(fmt::format("moved {} to {}", t.source.string(), t.dest.string()));
    }
    if (::rename(t.source.c_str(), t.dest.c_str()) != 0) {
      return tool_api::ToolOutput::failed(
          fmt::format("cannot move {}: {}", t.source.string(), error_text(last_error())));
    }
    return tool_api::ToolOutput::from_string(fmt::format("moved {} to {}", t.source.string(), t.dest.string()));
  }

  static bool case_variants(const std::filesystem::path& a, const std::filesystem::path& b) {
    struct stat pa {
    }, pb{};
    if (::stat(a.parent_path().c_str(), &pa) != 0 || ::stat(b.parent_path().c_str(), &pb) != 0) return true;
    if (pa.st_dev != pb.st_dev || pa.st_ino != pb.st_ino) return false;
    std::string na = a.filename().string(), nb = b.filename().string();
    return na.size() == nb.size() && ::strncasecmp(na.c_str(), nb.c_str(), na.size()) == 0;
  }

  static std::optional<tool_api::ToolOutput> set_aside(const Transfer& t, std::optional<SetAside>& aside) {
    if (!t.replace) return std::nullopt;
    auto set = SetAside::make(t.dest);
    if (!set) {
      return tool_api::ToolOutput::failed(
          fmt::format("cannot replace {}: {}; the source was not moved", t.dest.string(), error_text(set.error())));
    }
    aside.emplace(std::move(*set));
    return std::nullopt;
  }

  static tool_api::ToolOutput finish(std::optional<SetAside>& aside, std::string text) {
    if (aside) {
      if (auto dropped = aside->drop(); !dropped) {
        text += "; the replaced destination could not be removed: " + error_text(dropped.error());
      }
    }
    return tool_api::ToolOutput::from_string(std::move(text));
  }

  static tool_api::ToolOutput move_one(const Transfer& t) {
    std::optional<SetAside> aside;
    if (auto refused = set_aside(t, aside)) return std::move(*refused);
    if (auto moved = tool_api::move_with_parents(t.source, t.dest, false); !moved) {
      return tool_api::ToolOutput::failed(
          fmt::format("cannot move {}: {}", t.source.string(), error_text(moved.error())));
    }
    return finish(aside, fmt::format("moved {} to {}", t.source.string(), t.dest.string()));
  }

  static tool_api::ToolOutput move_tree(const tool_api::ToolContext& context, const Transfer& t) {
    auto listed = collect_tree(t.source, MAX_TREE_ENTRIES);
    if (auto* many = std::get_if<TooManyEntries>(&listed)) {
      return tool_api::ToolOutput::failed(
          fmt::format("{} holds more than {} entries, past the {} this tool reports on. Ask "
                      "the user to move a tree this size in their own shell.",
                      t.source.string(), many->count, MAX_TREE_ENTRIES));
    }
    if (auto* ec = std::get_if<std::error_code>(&listed)) {
      return tool_api::ToolOutput::failed(fmt::format("cannot read {}: {}", t.source.string(), error_text(*ec)));
    }
    const TreeListing& tree = std::get<TreeListing>(listed);
    std::optional<SetAside> aside;
    if (auto refused = set_aside(t, aside)) return std::move(*refused);
    std::error_code ec;
    if (t.dest.has_parent_path()) {
      fs::create_directories(t.dest.parent_path(), ec);
      if (ec)
        return tool_api::ToolOutput::failed(
            fmt::format("cannot create {}: {}", t.dest.parent_path().string(), error_text(ec)));
    }
    std::uint64_t dirs = tree.dirs.size() + 1, files = tree.files.size();
    if (::rename(t.source.c_str(), t.dest.c_str()) == 0) {
      return finish(aside, fmt::format("moved {} to {} ({} director{}, {} file{})", t.source.string(), t.dest.string(),
                                       dirs, dir_ending(dirs), files, file_ending(files)));
    }
    if (errno != EXDEV) {
      return tool_api::ToolOutput::failed(
          fmt::format("cannot move {} to {}: {}", t.source.string(), t.dest.string(), error_text(last_error())));
    }
    return move_across(context, t, tree, aside);
  }

  static tool_api::ToolOutput move_across(const tool_api::ToolContext& context, const Transfer& t,
                                          const TreeListing& tree, std::optional<SetAside>& aside) {
    std::error_code ec;
    fs::create_directories(t.dest, ec);
    if (ec)
      return tool_api::ToolOutput::failed(
          fmt::format("cannot create {} for the cross-filesystem move: {}", t.dest.string(), error_text(ec)));
    for (const fs::path& dir : tree.dirs) {
      fs::path target = t.dest / dir.lexically_relative(t.source);
      fs::create_directories(target, ec);
      if (ec) {
        return tool_api::ToolOutput::failed(
            fmt::format("created the destination root, then failed to create {}: {}; the tree is partly moved",
                        target.string(), error_text(ec)));
      }
    }
    std::uint64_t moved = 0;
    const std::uint64_t total = tree.files.size();
    // Once files have moved, the new destination may hold their only copy: a replaced one is kept aside.
    auto kept = [&] {
      return aside ? "; the replaced destination is kept at " + aside->keep().string() : std::string();
    };
    for (const fs::path& file : tree.files) {
      if (context.cancel.stop_requested()) {
        return tool_api::ToolOutput::cancelled(
            fmt::format("interrupted after moving {} of {} files from {}; the directory is "
                        "partly moved{}",
                        moved, total, t.source.string(), kept()));
      }
      if (auto done = tool_api::move_with_parents(file, t.dest / file.lexically_relative(t.source), false); !done) {
        return tool_api::ToolOutput::failed(fmt::format("moved {} of {} files, then failed on {}: {}{}", moved, total,
                                                        file.string(), error_text(done.error()), kept()));
      }
      ++moved;
    }
    // Only the listed folders go, deepest first; anything that appeared in them meanwhile stays.
    std::string suffix;
    std::vector<fs::path> emptied(tree.dirs.rbegin(), tree.dirs.rend());
    emptied.push_back(t.source);
    for (const fs::path& dir : emptied) {
      if (::rmdir(dir.c_str()) != 0 && suffix.empty()) {
        suffix = "; the empty source directory could not be removed: " + error_text(last_error());
      }
    }
    std::uint64_t dirs = tree.dirs.size() + 1;
    return finish(aside, fmt::format("moved {} to {} ({} director{}, {} file{}){}", t.source.string(), t.dest.string(),
                                     dirs, dir_ending(dirs), moved, file_ending(moved), suffix));
  }
};

}  // namespace

std::shared_ptr<const tool_api::Tool> make_move_file() { return std::make_shared<MoveFile>(); }

}  // namespace vantro::file_tools
