#pragma once
// Files the media tools create at a path the model chose. The path must lie inside the workspace (links
// followed: a link that leads out is refused), may not be one of the call's inputs, and replaces an existing
// file only with `overwrite`. The program writes into a private folder beside the target, and the file is
// moved into place only when the program succeeded, so a failed or cancelled run never leaves a partial file
// where the user's file was.

#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "vantro/tool_api/tool_context.hpp"
#include "vantro/tool_api/tool_error.hpp"

namespace vantro::media {

// The file the output path names, with a final link followed. InvalidArguments "output must lie inside the
// workspace: <path>" when it (or the link's target) is outside the workspace root (the working folder
// when the context has no root).
[[nodiscard]] std::expected<std::filesystem::path, tool_api::ToolError> confine_output(
    const tool_api::ToolContext& context, const std::filesystem::path& resolved);

// InvalidArguments "output must not be the same file as an input: <path>" when `output` exists and is
// the same file (device and inode) as one of `inputs`.
[[nodiscard]] std::expected<void, tool_api::ToolError> refuse_input_as_output(
    const std::filesystem::path& output, std::span<const std::filesystem::path> inputs);

// True when something (a file or a folder) is at the path, links followed.
bool output_exists(const std::filesystem::path& path);

// A private folder beside the target, removed with its content when the stage is dropped.
class OutputStage {
 public:
  // Makes the target's missing folders (they stay) and the private folder. Io on failure.
  [[nodiscard]] static std::expected<OutputStage, tool_api::ToolError> open(const tool_api::ToolContext& context,
                                                                            const std::filesystem::path& target);

  OutputStage(OutputStage&& other) noexcept;
  OutputStage& operator=(OutputStage&&) = delete;
  OutputStage(const OutputStage&) = delete;
  OutputStage& operator=(const OutputStage&) = delete;
  ~OutputStage();

  // Where the program writes: the private folder joined with the target's own name, so that a program
  // that picks its format by extension picks the target's.
  const std::filesystem::path& staged() const { return staged_; }
  const std::filesystem::path& target() const { return target_; }

  enum class Commit { Moved, TargetExists };
  // Moves the staged file over the target (only onto a free name without `overwrite`). Io on failure.
  [[nodiscard]] std::expected<Commit, tool_api::ToolError> commit(bool overwrite);

 private:
  OutputStage() = default;
  std::filesystem::path folder_;
  std::filesystem::path staged_;
  std::filesystem::path target_;
};

}  // namespace vantro::media
