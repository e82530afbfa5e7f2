// Confining model-chosen outputs to the workspace and moving finished files into place.

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "vantro/common/atomic_file.hpp"
#include "vantro/common/paths.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/media/output_target.hpp"

namespace vantro::media {

namespace fs = std::filesystem;
using tool_api::ToolError;

namespace {

bool lies_under(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing "/" of the root
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

fs::path workspace_of(const tool_api::ToolContext& context) {
  return common::resolve_physical_path(context.workspace_root.empty() ? context.cwd : context.workspace_root);
}

std::string shown(const fs::path& path) { return common::utf8_lossy(path.native()); }

ToolError outside(const fs::path& path) {
  return ToolError::invalid_arguments("output must lie inside the workspace: " + shown(path));
}

}  // namespace

std::expected<fs::path, ToolError> confine_output(const tool_api::ToolContext& context, const fs::path& resolved) {
  const fs::path root = workspace_of(context);
  fs::path target = common::resolve_physical_path(resolved);
  if (!lies_under(target, root)) return std::unexpected(outside(target));
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(target, ec))) {
    // An output named through a link means the place the link leads to, which must be inside as well.
    fs::path to = fs::read_symlink(target, ec);
    if (ec) return std::unexpected(ToolError::io(ec, "read the link " + shown(target) + ": " + ec.message()));
    fs::path followed = common::resolve_physical_path(to.is_absolute() ? to : target.parent_path() / to);
    if (!lies_under(followed, root) || fs::is_symlink(fs::symlink_status(followed, ec)))
      return std::unexpected(outside(target));
    target = followed;
  }
  return target;
}

std::expected<void, ToolError> refuse_input_as_output(const fs::path& output, std::span<const fs::path> inputs) {
  struct stat out {};
  if (::stat(output.c_str(), &out) != 0) return {};
  for (const fs::path& input : inputs) {
    struct stat in {};
    if (::stat(input.c_str(), &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino)
      return std::unexpected(
          ToolError::invalid_arguments("output must not be the same file as an input: " + shown(output)));
  }
  return {};
}

bool output_exists(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::expected<OutputStage, ToolError> OutputStage::open(const tool_api::ToolContext& context, const fs::path& target) {
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return std::unexpected(ToolError::io(ec, "create " + shown(target.parent_path()) + ": " + ec.message()));
  // A folder swapped for a link while it was made would carry the output out of the workspace.
  if (!lies_under(common::resolve_physical_path(target.parent_path()), workspace_of(context)))
    return std::unexpected(outside(target));
  std::string folder = common::temp_template_beside(target, "media");
  if (::mkdtemp(folder.data()) == nullptr)
    return std::unexpected(ToolError::io_errno(errno, "create a folder beside " + shown(target)));
  OutputStage stage;
  stage.folder_ = folder;
  stage.staged_ = stage.folder_ / target.filename();
  stage.target_ = target;
  return stage;
}

OutputStage::OutputStage(OutputStage&& other) noexcept
    : folder_(std::move(other.folder_)), staged_(std::move(other.staged_)), target_(std::move(other.target_)) {
  other.folder_.clear();
}

OutputStage::~OutputStage() {
  if (folder_.empty()) return;
  std::error_code ec;
  fs::remove_all(folder_, ec);
}

std::expected<OutputStage::Commit, ToolError> OutputStage::commit(bool overwrite) {
  const unsigned flags = overwrite ? 0U : RENAME_NOREPLACE;
  if (::renameat2(AT_FDCWD, staged_.c_str(), AT_FDCWD, target_.c_str(), flags) == 0) return Commit::Moved;
  const int err = errno;
  if (err == EEXIST) return Commit::TargetExists;
  return std::unexpected(ToolError::io_errno(
      err, "move the output to " + shown(target_) + ": " + std::error_code(err, std::generic_category()).message()));
}

}  // namespace vantro::media
