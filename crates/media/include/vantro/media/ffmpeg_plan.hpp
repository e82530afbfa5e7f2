#pragma once
// The checked FFmpeg command of one media_process request. Planning starts nothing and writes nothing; its
// only look at the disk is that every input names an existing file. The first failed check ends it with
// InvalidArguments and that check's text.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "vantro/tool_api/args/media.hpp"
#include "vantro/tool_api/tool_context.hpp"
#include "vantro/tool_api/tool_error.hpp"

namespace vantro::media {

struct FfmpegPlan {
  // Every argument after the program: "-v" "error", the operation's part, "-y" or "-n", the output.
  std::vector<std::string> args;
  // The resolved output path, also the last argument.
  std::filesystem::path output;
  // The resolved inputs (subtitle files included), in the order they appear in `args`.
  std::vector<std::filesystem::path> inputs;
  // The inputs' path arguments as given, in the same order.
  std::vector<std::string> input_args;
  std::string_view progress;
  bool overwrite = false;
};

[[nodiscard]] std::expected<FfmpegPlan, tool_api::ToolError> build_ffmpeg_plan(const tool_api::ToolContext& context,
                                                                               tool_api::media::ProcessArgs request);

}  // namespace vantro::media
