// media_info: FFprobe's description of one media file, indented again for the model.

#include "tools_impl.hpp"
#include "vantro/codec/parse.hpp"
#include "vantro/codec/writer.hpp"
#include "held_inputs.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/media/checks.hpp"
#include "vantro/media/runner.hpp"
#include "vantro/tool_api/args/media.hpp"
#include "vantro/tool_api/parse_args.hpp"

namespace vantro::media {

namespace {

using codec::JsonDocument;
using tool_api::ToolContext;
using tool_api::ToolError;
using tool_api::ToolOutput;
using tool_api::ToolResult;

class MediaInfoTool final : public tool_api::Tool {
 public:
  explicit MediaInfoTool(std::shared_ptr<const MediaEnvironment> environment) : env_(std::move(environment)) {}

  tool_api::ToolIdentity identity() const override {
    return {"media_info", tool_api::kBuiltinSource, tool_api::ToolEffect::ReadOnly};
  }
  bool is_available() const override {
    return env_->group_enabled("media") && find_media_program(*env_, "ffmpeg", "ffprobe").has_value();
  }
  std::optional<std::string_view> extension_group() const override { return "media"; }
  bool is_deferred() const override { return true; }

  tool_api::ToolDefinition definition() const override {
    JsonDocument path = JsonDocument::object(
        {{"type", "string"},
         {"minLength", 1},
         {"description", "Audio or video path; relative paths use the current workspace directory"}});
    return {"media_info",
            "Inspect an audio or video file and return normalized stream, codec, duration, resolution, frame-rate, "
            "metadata, and container information as JSON.",
            JsonDocument::object({{"type", "object"},
                                  {"properties", JsonDocument::object({{"path", std::move(path)}})},
                                  {"required", JsonDocument::Array{"path"}},
                                  {"additionalProperties", false}})};
  }

  ToolResult execute(const ToolContext& context, std::string_view arguments) const override {
    auto args = tool_api::parse_tool_args<tool_api::media::InfoArgs>(arguments);
    if (!args) return std::unexpected(args.error());
    if (common::is_unicode_blank(args->path))
      return std::unexpected(ToolError::invalid_arguments("path must not be empty"));
    if (auto ok = tool_api::check_path_text("path", args->path); !ok) return std::unexpected(ok.error());
    const std::filesystem::path input = tool_api::resolve_tool_path(context, args->path);
    if (!is_existing_file(input))
      return ToolOutput::failed("media input is not a file: " + common::utf8_lossy(input.native()));
    auto ffprobe = find_media_program(*env_, "ffmpeg", "ffprobe");
    if (!ffprobe) return ToolOutput::failed_text(kGroupNotReady);
    const std::string text(args->path);
    auto held = HeldInputs::open(context, std::span(&text, 1), std::span(&input, 1), "media input");
    if (!held) return ToolOutput::failed(std::move(held.error()));

    auto run = run_media_process(
        std::chrono::seconds(30), context, *ffprobe,
        {"-v", "error", "-show_format", "-show_streams", "-show_chapters", "-of", "json", HeldInputs::name(0)},
        held->fds());
    if (!run) return std::unexpected(run.error());
    if (run->interrupted) return ToolOutput::cancelled_text("ffprobe was interrupted");
    if (run->status != 0) return process_failure_output("ffprobe", *run);
    auto parsed = codec::parse_json(run->stdout_bytes);
    if (!parsed)
      return std::unexpected(ToolError::failed("ffprobe returned invalid JSON: " + parsed.error().message()));
    // ffprobe names the file as it was handed over; the caller knows it by its path.
    if (auto* format = parsed->find("format"); format && format->find("filename"))
      format->insert_or_assign("filename", JsonDocument(common::utf8_lossy(input.native())));
    return ToolOutput::from_string(codec::to_json_pretty(*parsed));
  }

 private:
  std::shared_ptr<const MediaEnvironment> env_;
};

}  // namespace

std::shared_ptr<const tool_api::Tool> make_media_info_tool(std::shared_ptr<const MediaEnvironment> environment) {
  return std::make_shared<MediaInfoTool>(std::move(environment));
}

}  // namespace vantro::media
