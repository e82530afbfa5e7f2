// The frame of every FFmpeg command line and the choice of the operation.

#include <cmath>

#include "plan_frame.hpp"
#include "vantro/common/utf8.hpp"

namespace vantro::media {

namespace plan {

std::expected<std::string, ToolError> Builder::input(std::string_view name, std::string_view text) {
  auto path = require_input_file(context_, name, text);
  if (!path) return std::unexpected(path.error());
  plan_.inputs.push_back(*path);
  plan_.input_args.emplace_back(text);
  return path->native();
}

Built Builder::output(std::string_view text) {
  if (common::is_unicode_blank(text)) return refuse("output must not be empty");
  if (auto ok = tool_api::check_path_text("output", text); !ok) return ok;
  plan_.output = tool_api::resolve_tool_path(context_, text);
  return {};
}

FfmpegPlan Builder::finish(std::string_view progress, bool overwrite) && {
  plan_.args.push_back(overwrite ? "-y" : "-n");
  plan_.args.push_back(plan_.output.native());
  plan_.progress = progress;
  plan_.overwrite = overwrite;
  return std::move(plan_);
}

Built non_negative(std::string_view name, double value) {
  if (std::isfinite(value) && value >= 0) return {};
  return refuse(std::string(name) + " must be finite and non-negative");
}

Built in_range(std::string_view name, double value, double low, double high) {
  if (std::isfinite(value) && value >= low && value <= high) return {};
  return refuse(std::string(name) + " must be finite and between " + plain_decimal(low) + " and " +
                plain_decimal(high));
}

std::unexpected<ToolError> refuse(std::string text) {
  return std::unexpected(ToolError::invalid_arguments(std::move(text)));
}

}  // namespace plan

namespace {

struct Operation {
  plan::Built (*build)(plan::Builder&, const void*);
  std::string_view progress;
};

template <class R, plan::Built (*F)(plan::Builder&, const R&)>
plan::Built call(plan::Builder& b, const void* r) {
  return F(b, *static_cast<const R*>(r));
}

template <class R>
bool overwrite_of(const R& r) {
  return r.overwrite;
}

}  // namespace

std::expected<FfmpegPlan, ToolError> build_ffmpeg_plan(const ToolContext& context,
                                                       tool_api::media::ProcessArgs request) {
  namespace p = tool_api::media::process;
  static constexpr Operation kOperations[] = {
      {call<p::Convert, plan::convert>, "Converting media\u2026"},
      {call<p::ExtractAudio, plan::extract_audio>, "Extracting audio\u2026"},
      {call<p::Trim, plan::trim>, "Trimming media\u2026"},
      {call<p::Thumbnail, plan::thumbnail>, "Creating thumbnail\u2026"},
      {call<p::Concatenate, plan::concatenate>, "Concatenating media\u2026"},
      {call<p::NormalizeAudio, plan::normalize_audio>, "Normalizing audio loudness\u2026"},
      {call<p::DenoiseAudio, plan::denoise_audio>, "Reducing steady audio noise\u2026"},
      {call<p::ChangeSpeed, plan::change_speed>, "Changing playback speed\u2026"},
      {call<p::Gif, plan::gif>, "Creating animated GIF\u2026"},
      {call<p::AddSubtitle, plan::add_subtitle>, "Adding selectable subtitle track\u2026"},
      {call<p::BurnSubtitle, plan::burn_subtitle>, "Rendering subtitles into video\u2026"},
      {call<p::ExtractSubtitle, plan::extract_subtitle>, "Extracting subtitle track\u2026"},
  };
  const Operation& op = kOperations[request.index()];
  plan::Builder builder(context);
  const void* fields = std::visit([](const auto& r) -> const void* { return &r; }, request);
  if (auto built = op.build(builder, fields); !built) return std::unexpected(built.error());
  const bool overwrite = std::visit([](const auto& r) { return overwrite_of(r); }, request);
  return std::move(builder).finish(op.progress, overwrite);
}

}  // namespace vantro::media
