#pragma once
// What every operation of the FFmpeg plan shares: the argument list being built, input and output paths,
// and the number checks.

#include <expected>
#include <string>
#include <string_view>

#include "vantro/media/checks.hpp"
#include "vantro/media/ffmpeg_plan.hpp"

// Ends the calling step with the error of a failed check; the second form keeps the value of a success.
#define VANTRO_MEDIA_TRY(expr)           \
  if (auto ok_ = (expr); !ok_) {         \
    return std::unexpected(ok_.error()); \
  }
#define VANTRO_MEDIA_TRY_SET(var, expr)                  \
  auto var##_r = (expr);                                 \
  if (!var##_r) return std::unexpected(var##_r.error()); \
  auto var = std::move(*var##_r);

namespace vantro::media::plan {

using Built = std::expected<void, ToolError>;

class Builder {
 public:
  explicit Builder(const ToolContext& context) : context_(context) { plan_.args = {"-v", "error"}; }

  void add(std::initializer_list<std::string> args) { plan_.args.insert(plan_.args.end(), args); }
  std::vector<std::string>& args() { return plan_.args; }

  // The input check; the resolved path is kept for the plan and returned.
  std::expected<std::string, ToolError> input(std::string_view name, std::string_view text);
  // "output must not be empty", else the resolved path.
  Built output(std::string_view text);
  const std::filesystem::path& output_path() const { return plan_.output; }
  const std::vector<std::filesystem::path>& inputs() const { return plan_.inputs; }

  // "-y" or "-n", the output, and the progress text.
  FfmpegPlan finish(std::string_view progress, bool overwrite) &&;

 private:
  const ToolContext& context_;
  FfmpegPlan plan_;
};

// "<name> must be finite and non-negative"
Built non_negative(std::string_view name, double value);
// "<name> must be finite and between <low> and <high>"
Built in_range(std::string_view name, double value, double low, double high);
// The failure of a build with a fixed text.
std::unexpected<ToolError> refuse(std::string text);

}  // namespace vantro::media::plan

namespace vantro::media::plan {

namespace process = tool_api::media::process;

Built convert(Builder& b, const process::Convert& r);
Built extract_audio(Builder& b, const process::ExtractAudio& r);
Built trim(Builder& b, const process::Trim& r);
Built thumbnail(Builder& b, const process::Thumbnail& r);
Built concatenate(Builder& b, const process::Concatenate& r);
Built normalize_audio(Builder& b, const process::NormalizeAudio& r);
Built denoise_audio(Builder& b, const process::DenoiseAudio& r);
Built change_speed(Builder& b, const process::ChangeSpeed& r);
Built gif(Builder& b, const process::Gif& r);
Built add_subtitle(Builder& b, const process::AddSubtitle& r);
Built burn_subtitle(Builder& b, const process::BurnSubtitle& r);
Built extract_subtitle(Builder& b, const process::ExtractSubtitle& r);

}  // namespace vantro::media::plan
