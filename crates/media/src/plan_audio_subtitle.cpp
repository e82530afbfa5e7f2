// FFmpeg arguments of normalize_audio, denoise_audio, change_speed, gif and the three subtitle operations.

#include <cmath>

#include "plan_frame.hpp"

namespace vantro::media::plan {

using tool_api::media::StreamMode;

Built normalize_audio(Builder& b, const process::NormalizeAudio& r) {
  VANTRO_MEDIA_TRY(in_range("target_lufs", r.target_lufs, -70, -5));
  VANTRO_MEDIA_TRY(in_range("true_peak_db", r.true_peak_db, -9, 0));
  VANTRO_MEDIA_TRY(in_range("loudness_range", r.loudness_range, 1, 50));
  VANTRO_MEDIA_TRY_SET(input, b.input("input", r.input));
  VANTRO_MEDIA_TRY(b.output(r.output));
  b.add({"-i", input, "-vn", "-af",
         "loudnorm=I=" + plain_decimal(r.target_lufs) + ":TP=" + plain_decimal(r.true_peak_db) +
             ":LRA=" + plain_decimal(r.loudness_range)});
  return push_codec_flags(b.args(), std::nullopt, r.audio_codec);
}

Built denoise_audio(Builder& b, const process::DenoiseAudio& r) {
  VANTRO_MEDIA_TRY(in_range("noise_floor_db", r.noise_floor_db, -80, -20));
  VANTRO_MEDIA_TRY_SET(input, b.input("input", r.input));
  VANTRO_MEDIA_TRY(b.output(r.output));
  b.add({"-i", input, "-af", "afftdn=nf=" + plain_decimal(r.noise_floor_db), "-c:v", "copy"});
  return push_codec_flags(b.args(), std::nullopt, r.audio_codec);
}

Built change_speed(Builder& b, const process::ChangeSpeed& r) {
  VANTRO_MEDIA_TRY(in_range("speed", r.speed, 0.25, 4));
  VANTRO_MEDIA_TRY_SET(input, b.input("input", r.input));
  VANTRO_MEDIA_TRY(b.output(r.output));
  b.add({"-i", input});
  const std::string video = "setpts=PTS/" + plain_decimal(r.speed);
  const std::string audio = atempo_chain(r.speed);
  switch (r.mode) {
    case StreamMode::video_audio:
      b.add({"-filter_complex", "[0:v:0]" + video + "[outv];[0:a:0]" + audio + "[outa]", "-map", "[outv]", "-map",
             "[outa]"});
      return {};
    case StreamMode::video: b.add({"-vf", video, "-an"}); return {};
    case StreamMode::audio: break;
  }
  b.add({"-af", audio, "-vn"});
  return {};
}

Built gif(Builder& b, const process::Gif& r) {
  if (r.fps < 1 || r.fps > 60) return refuse("fps must be 1..60");
  if (r.width < 16 || r.width > 4096) return refuse("width must be 16..4096");
  VANTRO_MEDIA_TRY_SET(input, b.input("input", r.input));
  VANTRO_MEDIA_TRY(b.output(r.output));
  if (!extension_is_gif(b.output_path())) return refuse("gif output path must end with .gif");
  if (r.start_seconds) {
    VANTRO_MEDIA_TRY(non_negative("start_seconds", *r.start_seconds));
    b.add({"-ss", plain_decimal(*r.start_seconds)});
  }
  b.add({"-i", input});
  if (r.duration_seconds) {
    VANTRO_MEDIA_TRY(check_clip_duration(*r.duration_seconds));
    b.add({"-t", plain_decimal(*r.duration_seconds)});
  }
  b.add({"-filter_complex",
         "fps=" + std::to_string(r.fps) + ",scale=" + std::to_string(r.width) +
             ":-2:flags=lanczos,split[s0][s1];[s0]palettegen[p];[s1][p]paletteuse",
         "-loop", "0"});
  return {};
}

Built add_subtitle(Builder& b, const process::AddSubtitle& r) {
  VANTRO_MEDIA_TRY_SET(input, b.input("input", r.input));
  VANTRO_MEDIA_TRY_SET(subtitle, b.input("subtitle", r.subtitle));
  VANTRO_MEDIA_TRY(b.output(r.output));
  const std::string ext = lowercase_extension(b.output_path()).value_or("");
  std::optional<std::string> codec;
  if (ext == "mp4" || ext == "m4v" || ext == "mov") {
    codec = "mov_text";
  } else if (ext == "webm") {
    codec = "webvtt";
  } else if (ext != "mkv") {
    return refuse("add_subtitle output must use .mp4, .m4v, .mov, .mkv, or .webm");
  }
  b.add({"-i", input, "-i", subtitle, "-map", "0:v?", "-map", "0:a?", "-map", "1:0", "-map", "0:s?", "-c", "copy"});
  if (codec) b.add({"-c:s", *codec});
  if (r.language) {
    VANTRO_MEDIA_TRY(check_media_token("language", *r.language));
    b.add({"-metadata:s:s:0", "language=" + *r.language});
  }
  if (r.title) {
    VANTRO_MEDIA_TRY(check_label_text("title", *r.title));
    b.add({"-metadata:s:s:0", "title=" + *r.title});
  }
  return {};
}

Built burn_subtitle(Builder& b, const process::BurnSubtitle& r) {
  VANTRO_MEDIA_TRY_SET(input, b.input("input", r.input));
  VANTRO_MEDIA_TRY(b.input("subtitle", r.subtitle));
  VANTRO_MEDIA_TRY(b.output(r.output));
  VANTRO_MEDIA_TRY_SET(escaped, escape_subtitle_filter_path(b.inputs().back()));
  b.add({"-i", input, "-vf", "subtitles=filename=" + escaped, "-c:a", "copy"});
  return {};
}

Built extract_subtitle(Builder& b, const process::ExtractSubtitle& r) {
  VANTRO_MEDIA_TRY_SET(input, b.input("input", r.input));
  VANTRO_MEDIA_TRY(b.output(r.output));
  const std::string ext = lowercase_extension(b.output_path()).value_or("");
  std::string codec;
  if (ext == "srt") {
    codec = "srt";
  } else if (ext == "vtt") {
    codec = "webvtt";
  } else if (ext == "ass") {
    codec = "ass";
  } else {
    return refuse("extract_subtitle output must end with .srt, .vtt, or .ass");
  }
  b.add({"-i", input, "-map", "0:s:" + std::to_string(r.stream_index), "-c:s", codec});
  return {};
}

}  // namespace vantro::media::plan
