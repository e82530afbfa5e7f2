// move_file: one rename between the held folders of the source and the destination where possible; across
// volumes the listed files move one by one (each copied to disk before its source goes) and only the listed
// folders are removed afterwards, so nothing created in the source meanwhile is lost.
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <variant>

#include "../file_io.hpp"
#include "../file_tools.hpp"
#include "../transfer.hpp"
#include "vantro/codec/document.hpp"
#include "vantro/file_tools/tree.hpp"
#include "vantro/tool_api/registry/catalogue.hpp"
#include "vantro/tool_api/tool_context.hpp"

namespace vantro::file_tools {

codec::JsonDocument transfer_schema();

namespace {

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
    Transfer& t = std::get<Transfer>(prepared);
    if (t.same_file) return rename_in_place(t);
    return t.source_is_dir ? move_tree(context, t) : move_one(context, t);
  }

 private:
  // A case-only rename on a case-folding volume: one rename, the source is never removed first. Two hard
  // links of one file (also names differing in case only, where the volume tells case apart) are two
  // entries, where rename(2) does nothing and succeeds: the move is then the removal of the source's name.
  static tool_api::ToolOutput rename_in_place(const Transfer& t) {
    const FileSpot& to = *t.to;
    const bool renamed = case_variants(t.from, to)
                             ? ::renameat(t.from.dir.get(), t.from.name.c_str(), to.dir.get(), to.name.c_str()) == 0
                             : ::unlinkat(t.from.dir.get(), t.from.name.c_str(), 0) == 0;
    if (!renamed)
      return tool_api::ToolOutput::failed(
          fmt::format("cannot move {}: {}", t.source.string(), error_text(last_error())));
    return tool_api::ToolOutput::from_string(fmt::format("moved {} to {}", t.source.string(), t.dest.string()));
  }

  static bool case_variants(const FileSpot& a, const FileSpot& b) {
    struct stat pa {
    }, pb{};
    if (::fstat(a.dir.get(), &pa) != 0 || ::fstat(b.dir.get(), &pb) != 0) return true;
    if (pa.st_dev != pb.st_dev || pa.st_ino != pb.st_ino) return false;
    if (a.name.size() != b.name.size() || ::strncasecmp(a.name.c_str(), b.name.c_str(), a.name.size()) != 0)
      return false;
    // A volume that tells case apart lists both names: two hard links, which rename(2) would leave as they are.
    return !listed_together(a.dir.get(), a.name, b.name);
  }

  static bool listed_together(int dir, const std::string& a, const std::string& b) {
    const int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    DIR* listing = ::fdopendir(fd);
    if (!listing) {
      ::close(fd);
      return false;
    }
    bool seen_a = false, seen_b = false;
    while (const dirent* entry = ::readdir(listing)) {
      seen_a = seen_a || a == entry->d_name;
      seen_b = seen_b || b == entry->d_name;
    }
    ::closedir(listing);
    return seen_a && seen_b;
  }

  static std::optional<tool_api::ToolOutput> set_aside(const Transfer& t, std::optional<SetAside>& aside) {
    if (!t.replace) return std::nullopt;
    auto set = SetAside::make(*t.to);
    if (!set) {
      return tool_api::ToolOutput::failed(
          fmt::format("cannot replace {}: {}; the source was not moved", t.dest.string(), error_text(set.error())));
    }
    aside.emplace(std::move(*set));
    return std::nullopt;
  }

  static tool_api::ToolOutput finish(std::optional<SetAside>& aside, std::string text) {
    if (aside) {
      if (auto dropped = aside->drop())
        text += "; the replaced destination could not be removed: " + error_text(dropped);
    }
    return tool_api::ToolOutput::from_string(std::move(text));
  }

  static tool_api::ToolOutput move_one(const tool_api::ToolContext& context, Transfer& t) {
    std::optional<SetAside> aside;
    if (auto refused = set_aside(t, aside)) return std::move(*refused);
    auto failed = [&](const std::string& why) {
      return tool_api::ToolOutput::failed(fmt::format("cannot move {}: {}", t.source.string(), why));
    };
    auto to = reach_dest(context, t);
    if (!to) return failed(to.error().reason());
    const FileSpot& dest = **to;
    auto moved = rename_free_at(t.from.dir.get(), t.from.name, dest.dir.get(), dest.name);
    if (moved == std::errc::cross_device_link)
      moved = move_entry_across(t.from.dir.get(), t.from.name, dest.dir.get(), dest.name, t.dest);
    if (moved) return failed(error_text(moved));
    return finish(aside, fmt::format("moved {} to {}", t.source.string(), t.dest.string()));
  }

  static tool_api::ToolOutput move_tree(const tool_api::ToolContext& context, Transfer& t) {
    auto unreadable = [&](const std::string& why) {
      return tool_api::ToolOutput::failed(fmt::format("cannot read {}: {}", t.source.string(), why));
    };
    auto source = open_folder_at(t.from.dir.get(), t.from.name);
    if (!source) return unreadable(tree_failure_text(t.from.path.parent_path(), {t.from.name, source.error()}));
    auto listed = collect_tree(source->get(), MAX_TREE_ENTRIES);
    if (auto* many = std::get_if<TooManyEntries>(&listed)) {
      return tool_api::ToolOutput::failed(
          fmt::format("{} holds more than {} entries, past the {} this tool reports on. Ask "
                      "the user to move a tree this size in their own shell.",
                      t.source.string(), many->count, MAX_TREE_ENTRIES));
    }
    if (auto* ec = std::get_if<std::error_code>(&listed)) return unreadable(error_text(*ec));
    const TreeListing& tree = std::get<TreeListing>(listed);
    std::optional<SetAside> aside;
    if (auto refused = set_aside(t, aside)) return std::move(*refused);
    auto to = reach_dest(context, t);
    if (!to) {
      return tool_api::ToolOutput::failed(
          fmt::format("cannot create {}: {}", t.dest.parent_path().string(), to.error().reason()));
    }
    const FileSpot& dest = **to;
    std::uint64_t dirs = tree.dirs + 1, files = tree.files;
    // The folder listed is the one that moves: one swapped in since is left alone.
    auto moved = still_there(t.from, source->get())
                     ? rename_free_at(t.from.dir.get(), t.from.name, dest.dir.get(), dest.name)
                     : source_changed();
    if (!moved) {
      return finish(aside, fmt::format("moved {} to {} ({} director{}, {} file{})", t.source.string(), t.dest.string(),
                                       dirs, dir_ending(dirs), files, file_ending(files)));
    }
    if (moved != std::errc::cross_device_link) {
      return tool_api::ToolOutput::failed(
          fmt::format("cannot move {} to {}: {}", t.source.string(), t.dest.string(), error_text(moved)));
    }
    return move_across(context, t, source->get(), dest, tree, aside);
  }

  // Whether the entry of `spot` still is the folder open as `fd`.
  static bool still_there(const FileSpot& spot, int fd) {
    struct stat held {
    }, named{};
    return ::fstat(fd, &held) == 0 && ::fstatat(spot.dir.get(), spot.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
  }

  static tool_api::ToolOutput move_across(const tool_api::ToolContext& context, const Transfer& t, int source,
                                          const FileSpot& dest, const TreeListing& tree,
                                          std::optional<SetAside>& aside) {
    auto uncreated = [&](const std::string& why) {
      return tool_api::ToolOutput::failed(
          fmt::format("cannot create {} for the cross-filesystem move: {}", t.dest.string(), why));
    };
    if (::mkdirat(dest.dir.get(), dest.name.c_str(), 0700) != 0) return uncreated(error_text(last_error()));
    auto root = open_folder_at(dest.dir.get(), dest.name);
    if (!root) return uncreated(tree_failure_text(dest.path.parent_path(), {dest.name, root.error()}));
    if (auto failed = make_folders(root->get(), tree)) {
      return tool_api::ToolOutput::failed(
          fmt::format("created the destination root, then failed to create {}: {}; the tree is partly moved",
                      (t.dest / failed->at).string(), tree_failure_text(t.dest, *failed)));
    }
    // Once files have moved, the new destination may hold their only copy: a replaced one is kept aside.
    auto kept = [&] {
      return aside ? "; the replaced destination is kept at " + aside->keep().string() : std::string();
    };
    const std::uint64_t total = tree.files;
    auto run = transfer_tree(source, root->get(), t.dest, tree, TreeMode::move,
                             [&] { return !context.cancel.stop_requested(); });
    if (run.cancelled) {
      return tool_api::ToolOutput::cancelled(
          fmt::format("interrupted after moving {} of {} files from {}; the directory is "
                      "partly moved{}",
                      run.files, total, t.source.string(), kept()));
    }
    if (run.failure) {
      return tool_api::ToolOutput::failed(fmt::format("moved {} of {} files, then failed on {}: {}{}", run.files, total,
                                                      (t.source / run.failure->at).string(),
                                                      tree_failure_text(t.source, *run.failure), kept()));
    }
    // Only the listed folders go, deepest first; anything that appeared in them meanwhile stays.
    std::optional<std::error_code> leftover = run.leftover;
    struct stat st {};
    if (::fstat(source, &st) == 0) ::fchmod(root->get(), st.st_mode & 07777);
    if (!still_there(t.from, source)) {
      leftover = leftover.value_or(source_changed());
    } else if (::unlinkat(t.from.dir.get(), t.from.name.c_str(), AT_REMOVEDIR) != 0 && !leftover) {
      leftover = last_error();
    }
    std::string suffix =
        leftover ? "; the empty source directory could not be removed: " + error_text(*leftover) : std::string();
    std::uint64_t dirs = tree.dirs + 1;
    return finish(aside, fmt::format("moved {} to {} ({} director{}, {} file{}){}", t.source.string(), t.dest.string(),
                                     dirs, dir_ending(dirs), run.files, file_ending(run.files), suffix));
  }
};

}  // namespace

std::shared_ptr<const tool_api::Tool> make_move_file() { return std::make_shared<MoveFile>(); }

}  // namespace vantro::file_tools
