#pragma once
// Argument records of the media and speech tools.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vantro/codec/describe.hpp"
#include "vantro/tool_api/parse_args.hpp"

namespace vantro::tool_api::media {

enum class TranscriptFormat { text, json, srt, vtt };
constexpr auto describe(codec::tag_t<TranscriptFormat>) {
  return codec::unit_enum<TranscriptFormat>("TranscriptFormat", "text", "json", "srt", "vtt");
}

// Which streams an operation touches.
enum class StreamMode { video_audio, video, audio };
constexpr auto describe(codec::tag_t<StreamMode>) {
  return codec::unit_enum<StreamMode>("StreamMode", "video_audio", "video", "audio");
}

// media_info.
struct InfoArgs {
  std::string path;
};
constexpr auto describe(codec::tag_t<InfoArgs>) {
  return codec::record<InfoArgs>("InfoArgs", codec::required("path", &InfoArgs::path)).refuse_unknown_keys();
}

// speech_transcribe.
struct TranscribeArgs {
  std::string input;
  std::optional<std::string> output;  // none: the transcript comes back in the result
  TranscriptFormat format = TranscriptFormat::text;
  std::optional<std::string> language;  // none: detected
  bool translate_to_english = false;
  bool overwrite = false;  // an existing output is replaced only with it
};
constexpr auto describe(codec::tag_t<TranscribeArgs>) {
  using namespace codec;
  using A = TranscribeArgs;
  return record<A>("TranscribeArgs", required("input", &A::input), defaulted("output", &A::output),
                   defaulted("format", &A::format), defaulted("language", &A::language),
                   defaulted("translate_to_english", &A::translate_to_english), defaulted("overwrite", &A::overwrite))
      .refuse_unknown_keys();
}

// speech_synthesize.
struct SynthesizeArgs {
  std::string text;
  std::string output;
  std::optional<std::string> voice;  // none: the system's default voice
  uint16_t rate = 180;               // words per minute
  bool overwrite = false;
};
constexpr auto describe(codec::tag_t<SynthesizeArgs>) {
  using namespace codec;
  using A = SynthesizeArgs;
  return record<A>("SynthesizeArgs", required("text", &A::text), required("output", &A::output),
                   defaulted("voice", &A::voice), defaulted("rate", &A::rate), defaulted("overwrite", &A::overwrite))
      .refuse_unknown_keys();
}

// media_process: one operation, named by "operation".
namespace process {

struct Convert {
  std::string input;
  std::string output;
  std::optional<std::string> video_codec;
  std::optional<std::string> audio_codec;
  bool overwrite = false;
};
struct ExtractAudio {
  std::string input;
  std::string output;
  std::optional<std::string> audio_codec;
  std::optional<uint32_t> sample_rate;
  std::optional<uint8_t> channels;
  bool overwrite = false;
};
struct Trim {
  std::string input;
  std::string output;
  double start_seconds = 0.0;
  std::optional<double> duration_seconds;
  bool stream_copy = false;
  bool overwrite = false;
};
struct Thumbnail {
  std::string input;
  std::string output;
  std::optional<double> time_seconds;
  std::optional<uint32_t> width;
  bool overwrite = false;
};
struct Concatenate {
  std::vector<std::string> inputs;
  std::string output;
  StreamMode mode = StreamMode::video_audio;
  std::optional<std::string> video_codec;
  std::optional<std::string> audio_codec;
  bool overwrite = false;
};
struct NormalizeAudio {
  std::string input;
  std::string output;
  double target_lufs = -16.0;
  double true_peak_db = -1.5;
  double loudness_range = 11.0;
  std::optional<std::string> audio_codec;
  bool overwrite = false;
};
struct DenoiseAudio {
  std::string input;
  std::string output;
  double noise_floor_db = -50.0;
  std::optional<std::string> audio_codec;
  bool overwrite = false;
};
struct ChangeSpeed {
  std::string input;
  std::string output;
  double speed = 1.0;
  StreamMode mode = StreamMode::video_audio;
  bool overwrite = false;
};
struct Gif {
  std::string input;
  std::string output;
  std::optional<double> start_seconds;
  std::optional<double> duration_seconds;
  uint8_t fps = 12;
  uint32_t width = 640;
  bool overwrite = false;
};
struct AddSubtitle {
  std::string input;
  std::string subtitle;
  std::string output;
  std::optional<std::string> language;
  std::optional<std::string> title;
  bool overwrite = false;
};
struct BurnSubtitle {
  std::string input;
  std::string subtitle;
  std::string output;
  bool overwrite = false;
};
struct ExtractSubtitle {
  std::string input;
  std::string output;
  uint16_t stream_index = 0;
  bool overwrite = false;
};

constexpr auto describe(codec::tag_t<Convert>) {
  using namespace codec;
  using V = Convert;
  return record<V>("Convert", required("input", &V::input), required("output", &V::output),
                   defaulted("video_codec", &V::video_codec), defaulted("audio_codec", &V::audio_codec),
                   defaulted("overwrite", &V::overwrite))
      .refuse_unknown_keys();
}
constexpr auto describe(codec::tag_t<ExtractAudio>) {
  using namespace codec;
  using V = ExtractAudio;
  return record<V>("ExtractAudio", required("input", &V::input), required("output", &V::output),
                   defaulted("audio_codec", &V::audio_codec), defaulted("sample_rate", &V::sample_rate),
                   defaulted("channels", &V::channels), defaulted("overwrite", &V::overwrite))
      .refuse_unknown_keys();
}
constexpr auto describe(codec::tag_t<Trim>) {
  using namespace codec;
  using V = Trim;
  return record<V>("Trim", required("input", &V::input), required("output", &V::output),
                   required("start_seconds", &V::start_seconds), defaulted("duration_seconds", &V::duration_seconds),
                   defaulted("stream_copy", &V::stream_copy), defaulted("overwrite", &V::overwrite))
      .refuse_unknown_keys();
}
constexpr auto describe(codec::tag_t<Thumbnail>) {
  using namespace codec;
  using V = Thumbnail;
  return record<V>("Thumbnail", required("input", &V::input), required("output", &V::output),
                   defaulted("time_seconds", &V::time_seconds), defaulted("width", &V::width),
                   defaulted("overwrite", &V::overwrite))
      .refuse_unknown_keys();
}
constexpr auto describe(codec::tag_t<Concatenate>) {
  using namespace codec;
  using V = Concatenate;
  return record<V>("Concatenate", required("inputs", &V::inputs), required("output", &V::output),
                   defaulted("mode", &V::mode), defaulted("video_codec", &V::video_codec),
                   defaulted("audio_codec", &V::audio_codec), defaulted("overwrite", &V::overwrite))
      .refuse_unknown_keys();
}
constexpr auto describe(codec::tag_t<NormalizeAudio>) {
  using namespace codec;
  using V = NormalizeAudio;
  return record<V>("NormalizeAudio", required("input", &V::input), required("output", &V::output),
                   defaulted("target_lufs", &V::target_lufs), defaulted("true_peak_db", &V::true_peak_db),
                   defaulted("loudness_range", &V::loudness_range), defaulted("audio_codec", &V::audio_codec),
                   defaulted("overwrite", &V::overwrite))
      .refuse_unknown_keys();
}
constexpr auto describe(codec::tag_t<DenoiseAudio>) {
  using namespace codec;
  using V = DenoiseAudio;
  return record<V>("DenoiseAudio", required("input", &V::input), required("output", &V::output),
                   defaulted("noise_floor_db", &V::noise_floor_db), defaulted("audio_codec", &V::audio_codec),
                   defaulted("overwrite", &V::overwrite))
      .refuse_unknown_keys();
}
constexpr auto describe(codec::tag_t<ChangeSpeed>) {
  using namespace codec;
  using V = ChangeSpeed;
  return record<V>("ChangeSpeed", required("input", &V::input), required("output", &V::output),
                   required("speed", &V::speed), defaulted("mode", &V::mode), defaulted("overwrite", &V::overwrite))
      .refuse_unknown_keys();
}
constexpr auto describe(codec::tag_t<Gif>) {
  using namespace codec;
  using V = Gif;
  return record<V>("Gif", required("input", &V::input), required("output", &V::output),
                   defaulted("start_seconds", &V::start_seconds), defaulted("duration_seconds", &V::duration_seconds),
                   defaulted("fps", &V::fps), defaulted("width", &V::width), defaulted("overwrite", &V::overwrite))
      .refuse_unknown_keys();
}
constexpr auto describe(codec::tag_t<AddSubtitle>) {
  using namespace codec;
  using V = AddSubtitle;
  return record<V>("AddSubtitle", required("input", &V::input), required("subtitle", &V::subtitle),
                   required("output", &V::output), defaulted("language", &V::language), defaulted("title", &V::title),
                   defaulted("overwrite", &V::overwrite))
      .refuse_unknown_keys();
}
constexpr auto describe(codec::tag_t<BurnSubtitle>) {
  using namespace codec;
  using V = BurnSubtitle;
  return record<V>("BurnSubtitle", required("input", &V::input), required("subtitle", &V::subtitle),
                   required("output", &V::output), defaulted("overwrite", &V::overwrite))
      .refuse_unknown_keys();
}
constexpr auto describe(codec::tag_t<ExtractSubtitle>) {
  using namespace codec;
  using V = ExtractSubtitle;
  return record<V>("ExtractSubtitle", required("input", &V::input), required("output", &V::output),
                   defaulted("stream_index", &V::stream_index), defaulted("overwrite", &V::overwrite))
      .refuse_unknown_keys();
}

}  // namespace process

struct ProcessArgs
    : std::variant<process::Convert, process::ExtractAudio, process::Trim, process::Thumbnail, process::Concatenate,
                   process::NormalizeAudio, process::DenoiseAudio, process::ChangeSpeed, process::Gif,
                   process::AddSubtitle, process::BurnSubtitle, process::ExtractSubtitle> {
  using variant::variant;
};
constexpr auto describe(codec::tag_t<ProcessArgs>) {
  using namespace codec;
  using namespace process;
  return internally_tagged<ProcessArgs>(
      "ProcessArgs", "operation", variant<Convert>("convert"), variant<ExtractAudio>("extract_audio"),
      variant<Trim>("trim"), variant<Thumbnail>("thumbnail"), variant<Concatenate>("concatenate"),
      variant<NormalizeAudio>("normalize_audio"), variant<DenoiseAudio>("denoise_audio"),
      variant<ChangeSpeed>("change_speed"), variant<Gif>("gif"), variant<AddSubtitle>("add_subtitle"),
      variant<BurnSubtitle>("burn_subtitle"), variant<ExtractSubtitle>("extract_subtitle"));
}

}  // namespace vantro::tool_api::media
