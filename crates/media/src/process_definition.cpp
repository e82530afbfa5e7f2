// The definition of media_process: the texts and the schema the model reads, to the byte.

#include <initializer_list>

#include "tools_impl.hpp"

namespace vantro::media {

using codec::JsonDocument;

namespace {

JsonDocument path() { return JsonDocument::object({{"type", "string"}, {"minLength", 1}}); }
JsonDocument path(std::string_view description) {
  return JsonDocument::object({{"type", "string"}, {"minLength", 1}, {"description", std::string(description)}});
}
JsonDocument text() { return JsonDocument::object({{"type", "string"}}); }
JsonDocument text(std::string_view description) {
  return JsonDocument::object({{"type", "string"}, {"description", std::string(description)}});
}
JsonDocument flag() { return JsonDocument::object({{"type", "boolean"}, {"default", false}}); }
JsonDocument modes() {
  return JsonDocument::object(
      {{"type", "string"}, {"enum", JsonDocument::Array{"video_audio", "video", "audio"}}, {"default", "video_audio"}});
}

JsonDocument branch(std::string_view operation, std::initializer_list<JsonDocument::Member> properties,
                    std::initializer_list<std::string_view> required) {
  JsonDocument props = JsonDocument::object({{"operation", JsonDocument::object({{"const", std::string(operation)}})}});
  for (const auto& member : properties) props.insert_or_assign(member.first, member.second);
  props.insert_or_assign("overwrite", flag());
  JsonDocument names = JsonDocument::array();
  names.push_back("operation");
  for (std::string_view name : required) names.push_back(std::string(name));
  return JsonDocument::object({{"type", "object"},
                               {"properties", std::move(props)},
                               {"required", std::move(names)},
                               {"additionalProperties", false}});
}

// Whole files changed or cut: conversion, audio extraction, trims, thumbnails and joins.
void add_file_branches(JsonDocument& list) {
  const JsonDocument number_min0 = JsonDocument::object({{"type", "number"}, {"minimum", 0}});
  const JsonDocument positive = JsonDocument::object({{"type", "number"}, {"exclusiveMinimum", 0}});
  list.push_back(branch("convert",
                        {{"input", path()},
                         {"output", path()},
                         {"video_codec", text("Optional FFmpeg codec name such as h264, hevc, vp9, av1, or copy")},
                         {"audio_codec", text("Optional codec name such as aac, mp3, opus, flac, pcm_s16le, or copy")}},
                        {"input", "output"}));
  list.push_back(
      branch("extract_audio",
             {{"input", path()},
              {"output", path()},
              {"audio_codec", text()},
              {"sample_rate", JsonDocument::object({{"type", "integer"}, {"minimum", 8000}, {"maximum", 192000}})},
              {"channels", JsonDocument::object({{"type", "integer"}, {"minimum", 1}, {"maximum", 8}})}},
             {"input", "output"}));
  list.push_back(branch("trim",
                        {{"input", path()},
                         {"output", path()},
                         {"start_seconds", number_min0},
                         {"duration_seconds", positive},
                         {"stream_copy", flag()}},
                        {"input", "output", "start_seconds"}));
  list.push_back(branch("thumbnail",
                        {{"input", path()},
                         {"output", path()},
                         {"time_seconds", JsonDocument::object({{"type", "number"}, {"minimum", 0}, {"default", 0}})},
                         {"width", JsonDocument::object({{"type", "integer"}, {"minimum", 16}, {"maximum", 8192}})}},
                        {"input", "output"}));
  list.push_back(branch(
      "concatenate",
      {{"inputs", JsonDocument::object({{"type", "array"}, {"items", path()}, {"minItems", 2}, {"maxItems", 100}})},
       {"output", path()},
       {"mode", modes()},
       {"video_codec", text()},
       {"audio_codec", text()}},
      {"inputs", "output"}));
}

// Sound and pace: loudness, noise, speed, and animated GIFs.
void add_sound_branches(JsonDocument& list) {
  const JsonDocument number_min0 = JsonDocument::object({{"type", "number"}, {"minimum", 0}});
  const JsonDocument positive = JsonDocument::object({{"type", "number"}, {"exclusiveMinimum", 0}});
  list.push_back(branch(
      "normalize_audio",
      {{"input", path()},
       {"output", path()},
       {"target_lufs", JsonDocument::object({{"type", "number"}, {"minimum", -70}, {"maximum", -5}, {"default", -16}})},
       {"true_peak_db", JsonDocument::object({{"type", "number"}, {"minimum", -9}, {"maximum", 0}, {"default", -1.5}})},
       {"loudness_range", JsonDocument::object({{"type", "number"}, {"minimum", 1}, {"maximum", 50}, {"default", 11}})},
       {"audio_codec", text()}},
      {"input", "output"}));
  list.push_back(
      branch("denoise_audio",
             {{"input", path()},
              {"output", path()},
              {"noise_floor_db",
               JsonDocument::object({{"type", "number"}, {"minimum", -80}, {"maximum", -20}, {"default", -50}})},
              {"audio_codec", text()}},
             {"input", "output"}));
  list.push_back(branch("change_speed",
                        {{"input", path()},
                         {"output", path()},
                         {"speed", JsonDocument::object({{"type", "number"}, {"minimum", 0.25}, {"maximum", 4}})},
                         {"mode", modes()}},
                        {"input", "output", "speed"}));
  list.push_back(branch(
      "gif",
      {{"input", path()},
       {"output", path("Output path ending in .gif")},
       {"start_seconds", number_min0},
       {"duration_seconds", positive},
       {"fps", JsonDocument::object({{"type", "integer"}, {"minimum", 1}, {"maximum", 60}, {"default", 12}})},
       {"width", JsonDocument::object({{"type", "integer"}, {"minimum", 16}, {"maximum", 4096}, {"default", 640}})}},
      {"input", "output"}));
}

// Subtitle tracks added, taken out or burnt into the picture.
void add_subtitle_branches(JsonDocument& list) {
  list.push_back(branch(
      "add_subtitle",
      {{"input", path("Input video")},
       {"subtitle", path("SRT, VTT, or ASS subtitle file")},
       {"output", path("Output video; MP4/MOV, MKV, and WebM are supported")},
       {"language", text("Optional language tag such as zh, en, or ja")},
       {"title", JsonDocument::object(
                     {{"type", "string"}, {"maxLength", 256}, {"description", "Optional subtitle track title"}})}},
      {"input", "subtitle", "output"}));
  list.push_back(branch("extract_subtitle",
                        {{"input", path()},
                         {"output", path("Output ending in .srt, .vtt, or .ass")},
                         {"stream_index", JsonDocument::object({{"type", "integer"},
                                                                {"minimum", 0},
                                                                {"maximum", 65535},
                                                                {"default", 0},
                                                                {"description", "Zero-based subtitle stream index"}})}},
                        {"input", "output"}));
  list.push_back(branch("burn_subtitle",
                        {{"input", path("Input video")},
                         {"subtitle", path("SRT, VTT, or ASS subtitle file")},
                         {"output", path("Output video with permanently rendered subtitles")}},
                        {"input", "subtitle", "output"}));
}

JsonDocument branches() {
  JsonDocument list = JsonDocument::array();
  add_file_branches(list);
  add_sound_branches(list);
  add_subtitle_branches(list);
  return list;
}

}  // namespace

tool_api::ToolDefinition media_process_definition() {
  JsonDocument schema = JsonDocument::object({{"type", "object"}, {"properties", JsonDocument::object()}});
  schema.insert_or_assign("oneOf", branches());
  return {"media_process",
          "Perform a structured audio/video operation with FFmpeg. Use this instead of constructing a shell command.\n"
          "Supports conversion, extraction, trimming, thumbnails, concatenation, loudness normalization, speed "
          "changes, GIF creation, and adding or extracting subtitle tracks.",
          std::move(schema)};
}

}  // namespace vantro::media
