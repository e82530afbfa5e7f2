#include "transfer.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "file_io.hpp"
#include "vantro/common/atomic_file.hpp"
#include "vantro/file_tools/tree.hpp"
#include "vantro/tool_api/args/file.hpp"
#include "vantro/tool_api/tool_context.hpp"

namespace vantro::file_tools {
namespace {

// Renames `name` to a fresh hidden name beside it; the name taken.
std::expected<std::string, std::error_code> rename_aside(int dir, const std::string& name) {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  const std::string pattern = common::temp_template_beside(name, "vantro-old");
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string aside = pattern;
    for (std::size_t i = aside.size() - 6; i < aside.size(); ++i) aside[i] = kChars[::arc4random_uniform(62)];
    if (auto ec = rename_free_at(dir, name, dir, aside); ec != std::errc::file_exists) {
      if (ec) return std::unexpected(ec);
      return aside;
    }
  }
  return std::unexpected(std::error_code(EEXIST, std::generic_category()));
}

// "link/" names the link's target for the system; these tools act on the link itself (its target may lie
// anywhere), and their messages name it.
bool names_link_target(std::string_view text) { return text.ends_with('/') || text.ends_with("/."); }

}  // namespace

std::variant<Transfer, tool_api::ToolOutput, tool_api::ToolError> prepare_transfer(const tool_api::ToolContext& context,
                                                                                   std::string_view arguments,
                                                                                   std::string_view verb) {
  auto args = tool_api::parse_tool_args<tool_api::file::copy_file::Args>(arguments);
  if (!args) return std::move(args.error());
  auto source = tool_api::require_path_arg(context, "path", args->path);
  if (!source) return std::move(source.error());
  auto dest = require_path_arg(context, "to", args->to);
  if (!dest) return std::move(dest.error());
  if (source->lexically_normal() == dest->lexically_normal())
    return tool_api::ToolOutput::failed_text("path and to are the same");
  if (path_within(*dest, *source)) {
    return tool_api::ToolOutput::failed(
        fmt::format("cannot {} {} into itself ({})", verb, source->string(), dest->string()));
  }
  // The source is looked at and later used through the folder that holds it, reached without a link.
  auto from = open_entry_spot(context, args->path);
  if (!from)
    return tool_api::ToolOutput::failed(fmt::format("cannot {} {}: {}", verb, source->string(), from.error().reason()));
  struct stat src {};
  if (::fstatat(from->dir.get(), from->name.c_str(), &src, AT_SYMLINK_NOFOLLOW) != 0) {
    return tool_api::ToolOutput::failed(
        fmt::format("cannot {} {}: {}", verb, source->string(), last_error().message()));
  }
  Transfer t{*source, *dest, std::move(*from), std::nullopt, args->to};
  t.source_is_dir = S_ISDIR(src.st_mode);
  if (S_ISLNK(src.st_mode) && names_link_target(args->path)) t.source = t.from.path;
  // A destination whose folders cannot be walked yet does not exist; reach_dest walks again, making them.
  if (auto to = open_entry_spot(context, args->to)) t.to = std::move(*to);
  struct stat dst {};
  if (t.to && ::fstatat(t.to->dir.get(), t.to->name.c_str(), &dst, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(dst.st_mode) && names_link_target(args->to)) t.dest = t.to->path;
    // One file under two spellings: a case-only rename on a case-folding volume, never a replacement.
    t.same_file = dst.st_dev == src.st_dev && dst.st_ino == src.st_ino;
    if (t.same_file && verb == "copy") return tool_api::ToolOutput::failed_text("path and to are the same");
    if (!t.same_file && !args->overwrite) {
      return tool_api::ToolOutput::failed(
          fmt::format("{} already exists; set overwrite to replace it", t.dest.string()));
    }
    t.replace = !t.same_file;
    // Replacing a folder that holds the source would destroy the source with it.
    if (t.replace && path_within(t.source, t.dest)) {
      return tool_api::ToolOutput::failed(
          fmt::format("cannot replace {}: the source {} lies inside it", t.dest.string(), t.source.string()));
    }
  }
  if (context.cancel.stop_requested()) {
    return tool_api::ToolOutput::cancelled(
        fmt::format("{} of {} was cancelled before anything changed", verb, t.source.string()));
  }
  return t;
}

std::expected<const FileSpot*, SpotError> reach_dest(const tool_api::ToolContext& context, Transfer& t) {
  if (!t.to) {
    auto spot = open_entry_spot(context, t.to_text, /*create_folders=*/true);
    if (!spot) return std::unexpected(spot.error());
    t.to = std::move(*spot);
  }
  return &*t.to;
}

std::string tree_failure_text(const std::filesystem::path& root, const TreeFailure& failure) {
  if (failure.code == std::errc::too_many_symbolic_link_levels) return link_error(root / failure.at).reason();
  return failure.code.message();
}

std::expected<SetAside, std::error_code> SetAside::make(const FileSpot& dest) {
  common::UniqueFd dir(::fcntl(dest.dir.get(), F_DUPFD_CLOEXEC, 0));
  if (!dir.valid()) return std::unexpected(last_error());
  auto aside = rename_aside(dir.get(), dest.name);
  if (!aside) return std::unexpected(aside.error());
  return SetAside(std::move(dir), dest.name, std::move(*aside), dest.path);
}

SetAside::SetAside(SetAside&& other) noexcept
    : dir_(std::move(other.dir_)),
      name_(std::move(other.name_)),
      aside_(std::move(other.aside_)),
      shown_(std::move(other.shown_)),
      done_(std::exchange(other.done_, true)) {}

SetAside::~SetAside() { restore(); }

std::error_code SetAside::drop() {
  if (done_) return {};
  done_ = true;
  return remove_entry_at(dir_.get(), aside_.c_str());
}

void SetAside::restore() {
  if (done_) return;
  done_ = true;
  // Whatever stands at the destination now is the failed replacement.
  if (auto removed = remove_entry_at(dir_.get(), name_.c_str());
      removed && removed != std::errc::no_such_file_or_directory)
    return;
  ::renameat(dir_.get(), aside_.c_str(), dir_.get(), name_.c_str());
}

}  // namespace vantro::file_tools
