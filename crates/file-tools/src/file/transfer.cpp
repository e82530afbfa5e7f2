#include "transfer.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "vantro/tool_api/args/file.hpp"
#include "vantro/file_tools/tree.hpp"
#include "vantro/tool_api/tool_context.hpp"

namespace vantro::file_tools {
namespace {

std::filesystem::path aside_name(const std::filesystem::path& dest) {
  static std::atomic<unsigned> counter{0};
  for (;;) {
    auto name = fmt::format(".{}.vantro-old-{}-{}", dest.filename().string(), ::getpid(), counter++);
    std::filesystem::path candidate = dest.parent_path() / name;
    struct stat st {};
    if (::lstat(candidate.c_str(), &st) != 0) return candidate;
  }
}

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
  Transfer t{*source, *dest};
  if (t.source.lexically_normal() == t.dest.lexically_normal())
    return tool_api::ToolOutput::failed_text("path and to are the same");
  if (path_within(t.dest, t.source)) {
    return tool_api::ToolOutput::failed(
        fmt::format("cannot {} {} into itself ({})", verb, t.source.string(), t.dest.string()));
  }
  struct stat src {};
  if (::lstat(t.source.c_str(), &src) != 0) {
    return tool_api::ToolOutput::failed(fmt::format("cannot {} {}: {}", verb, t.source.string(),
                                                    std::error_code(errno, std::generic_category()).message()));
  }
  t.source_is_dir = S_ISDIR(src.st_mode);
  struct stat dst {};
  if (::lstat(t.dest.c_str(), &dst) == 0) {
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

std::expected<SetAside, std::error_code> SetAside::make(const std::filesystem::path& dest) {
  auto aside = aside_name(dest);
  if (::rename(dest.c_str(), aside.c_str()) != 0)
    return std::unexpected(std::error_code(errno, std::generic_category()));
  return SetAside(dest, std::move(aside));
}

SetAside::SetAside(SetAside&& other) noexcept
    : dest_(std::move(other.dest_)), aside_(std::move(other.aside_)), done_(std::exchange(other.done_, true)) {}

SetAside::~SetAside() { restore(); }

std::expected<void, std::error_code> SetAside::drop() {
  if (done_) return {};
  done_ = true;
  return remove_path(aside_);
}

void SetAside::restore() {
  if (done_) return;
  done_ = true;
  // Whatever stands at the destination now is the failed replacement.
  if (auto removed = remove_path(dest_); !removed && removed.error() != std::errc::no_such_file_or_directory) return;
  ::rename(aside_.c_str(), dest_.c_str());
}

}  // namespace vantro::file_tools
