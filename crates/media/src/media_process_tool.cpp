// media_process: one checked FFmpeg operation whose output is moved into place only when FFmpeg succeeded.

#include "tools_impl.hpp"
#include "held_inputs.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/media/checks.hpp"
#include "vantro/media/ffmpeg_plan.hpp"
#include "vantro/media/output_target.hpp"
#include "vantro/media/runner.hpp"
#include "vantro/tool_api/parse_args.hpp"
#include "vantro/tool_api/truncation.hpp"

namespace vantro::media {

namespace {

using tool_api::ToolContext;
using tool_api::ToolError;
using tool_api::ToolOutput;
using tool_api::ToolResult;

class MediaProcessTool final : public tool_api::Tool {
 public:
  explicit MediaProcessTool(std::shared_ptr<const MediaEnvironment> environment) : env_(std::move(environment)) {}

  tool_api::ToolIdentity identity() const override {
    return {"media_process", tool_api::kBuiltinSource, tool_api::ToolEffect::Write};
  }
  bool is_available() const override {
    return env_->group_enabled("media") && find_media_program(*env_, "ffmpeg", "ffmpeg").has_value();
  }
  std::optional<std::string_view> extension_group() const override { return "media"; }
  bool is_deferred() const override { return true; }
  tool_api::ToolDefinition definition() const override { return media_process_definition(); }

  ToolResult execute(const ToolContext& context, std::string_view arguments) const override {
    auto request = tool_api::parse_tool_args<tool_api::media::ProcessArgs>(arguments);
    if (!request) return std::unexpected(request.error());
    auto ffmpeg = find_media_program(*env_, "ffmpeg", "ffmpeg");
    if (!ffmpeg) return ToolOutput::failed_text(kGroupNotReady);
    auto plan = build_ffmpeg_plan(context, std::move(*request));
    if (!plan) return std::unexpected(plan.error());
    // Every check on the output happens before FFmpeg starts.
    auto target = confine_output(context, plan->output);
    if (!target) return std::unexpected(target.error());
    if (auto ok = refuse_input_as_output(*target, plan->inputs); !ok) return std::unexpected(ok.error());
    if (output_exists(*target) && !plan->overwrite) return output_exists_output(*target);

    auto held = HeldInputs::open(context, plan->input_args, plan->inputs, "input");
    if (!held) return ToolOutput::failed(std::move(held.error()));
    held->rewrite(plan->args);
    auto stage = OutputStage::open(context, *target);
    if (!stage) return std::unexpected(stage.error());
    plan->args.back() = stage->staged().native();
    if (!plan->progress.empty()) context.emit(tool_api::OutputStream::Progress, plan->progress);
    auto run = run_media_process(kMediaRunLimit, context, *ffmpeg, plan->args, held->fds());
    if (!run) return std::unexpected(run.error());
    if (run->interrupted) return ToolOutput::cancelled_text("ffmpeg was interrupted");
    if (run->status != 0) return process_failure_output("ffmpeg", *run);
    const std::string shown = common::utf8_lossy(target->native());
    if (!is_existing_file(stage->staged()))
      return ToolOutput::failed("ffmpeg reported success but did not create " + shown);
    auto moved = stage->commit(plan->overwrite);
    if (!moved) return std::unexpected(moved.error());
    if (*moved == OutputStage::Commit::TargetExists) return output_exists_output(*target);

    auto parts = tool_api::store_output_file(context, attachment_name(*target, "media-output"),
                                             mime_for_output(*target), *target);
    if (!parts) return std::unexpected(ToolError(parts.error()));
    return ToolOutput::text("Created " + shown).attach_file(std::move(*parts));
  }

 private:
  std::shared_ptr<const MediaEnvironment> env_;
};

}  // namespace

ToolOutput output_exists_output(const std::filesystem::path& path) {
  return ToolOutput::failed("output already exists; set overwrite=true to replace it: " +
                            common::utf8_lossy(path.native()));
}

std::string attachment_name(const std::filesystem::path& path, std::string_view fallback) {
  const std::string name = path.filename().native();
  if (name.empty() || common::first_invalid_utf8(name)) return std::string(fallback);
  return name;
}

std::shared_ptr<const tool_api::Tool> make_media_process_tool(std::shared_ptr<const MediaEnvironment> environment) {
  return std::make_shared<MediaProcessTool>(std::move(environment));
}

}  // namespace vantro::media
