#pragma once
// Media inputs opened once beneath the workspace and judged there (tool_api::open_for_reading); the
// program is handed the open files and reads each as /dev/fd/N, never finding it by its path again, so
// a folder swapped for a link after the permission decision cannot feed it a file from elsewhere.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "vantro/common/unique_fd.hpp"
#include "vantro/tool_api/tool_context.hpp"

namespace vantro::media {

class HeldInputs {
 public:
  // `texts` are the path arguments as given, `paths` what resolve_tool_path made of them (the names in the
  // program's arguments and in messages). Fails with "cannot read <path>: <reason>" or "<label> is not a
  // file: <path>".
  [[nodiscard]] static std::expected<HeldInputs, std::string> open(const tool_api::ToolContext& context,
                                                                   std::span<const std::string> texts,
                                                                   std::span<const std::filesystem::path> paths,
                                                                   std::string_view label);

  // For common::SpawnOptions::pass_fds: input i arrives as descriptor 3 + i.
  std::vector<int> fds() const;
  // "/dev/fd/<3 + i>"
  static std::string name(std::size_t i);
  // Every argument that names an input by its path (alone, or as the file of a subtitles filter) made to
  // name its descriptor instead.
  void rewrite(std::vector<std::string>& args) const;

 private:
  std::vector<common::UniqueFd> held_;
  std::vector<std::filesystem::path> paths_;
};

}  // namespace vantro::media
