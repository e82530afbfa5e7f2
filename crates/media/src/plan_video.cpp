// FFmpeg arguments of convert, extract_audio, trim, thumbnail and concatenate.

#include <cmath>

#include "plan_frame.hpp"

namespace vantro::media::plan {

using tool_api::media::StreamMode;

Built convert(Builder& b, const process::Convert& r) {
  VANTRO_MEDIA_TRY_SET(input, b.input("input", r.input));
  VANTRO_MEDIA_TRY(b.output(r.output));
  b.add({"-i", input});
  return push_codec_flags(b.args(), r.video_codec, r.audio_codec);
}

Built extract_audio(Builder& b, const process::ExtractAudio& r) {
  VANTRO_MEDIA_TRY_SET(input, b.input("input", r.input));
  VANTRO_MEDIA_TRY(b.output(r.output));
  b.add({"-i", input, "-vn"});
  VANTRO_MEDIA_TRY(push_codec_flags(b.args(), std::nullopt, r.audio_codec));
  if (r.sample_rate) {
    if (*r.sample_rate < 8000 || *r.sample_rate > 192000) return refuse("sample_rate must be 8000..192000");
    b.add({"-ar", std::to_string(*r.sample_rate)});
  }
  if (r.channels) {
    if (*r.channels < 1 || *r.channels > 8) return refuse("channels must be 1..8");
    b.add({"-ac", std::to_string(*r.channels)});
  }
  return {};
}

Built trim(Builder& b, const process::Trim& r) {
  VANTRO_MEDIA_TRY(non_negative("start_seconds", r.start_seconds));
  VANTRO_MEDIA_TRY_SET(input, b.input("input", r.input));
  VANTRO_MEDIA_TRY(b.output(r.output));
  b.add({"-ss", plain_decimal(r.start_seconds), "-i", input});
  if (r.duration_seconds) {
    if (!std::isfinite(*r.duration_seconds) || !(*r.duration_seconds > 0))
      return refuse("duration_seconds must be finite and greater than zero");
    b.add({"-t", plain_decimal(*r.duration_seconds)});
  }
  if (r.stream_copy) b.add({"-c", "copy"});
  return {};
}

Built thumbnail(Builder& b, const process::Thumbnail& r) {
  const double time = r.time_seconds.value_or(0);
  VANTRO_MEDIA_TRY(non_negative("time_seconds", time));
  VANTRO_MEDIA_TRY_SET(input, b.input("input", r.input));
  VANTRO_MEDIA_TRY(b.output(r.output));
  b.add({"-ss", plain_decimal(time), "-i", input, "-frames:v", "1"});
  if (r.width) {
    if (*r.width < 16 || *r.width > 8192) return refuse("width must be 16..8192");
    b.add({"-vf", "scale=" + std::to_string(*r.width) + ":-2"});
  }
  return {};
}

namespace {

std::string concat_graph(std::size_t n, StreamMode mode) {
  std::string graph;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string index = std::to_string(i);
    if (mode != StreamMode::audio) graph += "[" + index + ":v:0]";
    if (mode != StreamMode::video) graph += "[" + index + ":a:0]";
  }
  const std::string count = std::to_string(n);
  switch (mode) {
    case StreamMode::video_audio: return graph + "concat=n=" + count + ":v=1:a=1[outv][outa]";
    case StreamMode::video: return graph + "concat=n=" + count + ":v=1:a=0[outv]";
    case StreamMode::audio: break;
  }
  return graph + "concat=n=" + count + ":v=0:a=1[outa]";
}

}  // namespace

Built concatenate(Builder& b, const process::Concatenate& r) {
  const std::size_t n = r.inputs.size();
  if (n < 2 || n > 100) return refuse("inputs must contain between 2 and 100 media files");
  std::vector<std::string> inputs;
  for (const std::string& text : r.inputs) {
    VANTRO_MEDIA_TRY_SET(input, b.input("input", text));
    inputs.push_back(std::move(input));
  }
  VANTRO_MEDIA_TRY(b.output(r.output));
  for (const std::string& input : inputs) b.add({"-i", input});
  const std::string graph = concat_graph(n, r.mode);
  switch (r.mode) {
    case StreamMode::video_audio:
      b.add({"-filter_complex", graph, "-map", "[outv]", "-map", "[outa]"});
      return push_codec_flags(b.args(), r.video_codec, r.audio_codec);
    case StreamMode::video:
      b.add({"-filter_complex", graph, "-map", "[outv]", "-an"});
      if (r.audio_codec) return refuse("audio_codec is not valid when concatenate mode is video");
      return push_codec_flags(b.args(), r.video_codec, std::nullopt);
    case StreamMode::audio: break;
  }
  b.add({"-filter_complex", graph, "-map", "[outa]", "-vn"});
  if (r.video_codec) return refuse("video_codec is not valid when concatenate mode is audio");
  return push_codec_flags(b.args(), std::nullopt, r.audio_codec);
}

}  // namespace vantro::media::plan
