// The engine's answers for the tools it builds, and their guidance texts.

#include "vantro/engine/engine_built_tools.hpp"

#include <string>

#include "vantro/database/tools.hpp"
#include "vantro/media/tools.hpp"

namespace vantro::engine {
namespace {

using tool_api::DeferredGuidance;

DeferredGuidance media_process_guidance() {
  return {
      "Reach for this for any audio or video transformation \u2014 converting, trimming, extracting a track, "
      "thumbnails, concatenation, loudness, speed, GIF, subtitles. Use it instead of writing an ffmpeg command in "
      "`shell`: the operations are structured and validated, while a hand-written command line is where the "
      "mistakes are.",
      "Inspect first with media_info when a duration, codec or resolution decides the arguments \u2014 do not "
      "guess them from the filename. Paths are workspace-relative unless absolute, and an existing output is only "
      "replaced with overwrite. A long encode can run for minutes; the call blocks until it finishes, so pick the "
      "narrowest operation that answers the request rather than re-encoding a whole file.",
      {R"({"operation":"convert","input":"clip.mov","output":"clip.mp4","video_codec":"h264"})",
       R"({"operation":"trim","input":"talk.mp4","output":"intro.mp4","start_seconds":5,"duration_seconds":30})"},
      {{R"({"operation":"convert","input":"clip.mov","output":"clip.mp4"})",
        "an existing output needs overwrite: true, otherwise the call fails"},
       {R"({"command":"ffmpeg -i clip.mov clip.mp4"})", "this tool takes structured operations, not a command line"}},
  };
}

DeferredGuidance speech_transcribe_guidance() {
  return {
      "Reach for this when the words in an audio or video file are what the request is about \u2014 "
      "transcribing, quoting, searching or summarizing them. It runs Whisper locally, so nothing is uploaded. For "
      "text in an image, `ocr`.",
      "Omit `output` when the transcript is only for you to read: the text comes back in the result and nothing is "
      "written into the workspace. Ask for srt or vtt only when the user wants subtitles. Omit `language` unless "
      "the user named one \u2014 detection is usually right, and a wrong hint is worse than none.",
      {R"({"input":"meeting.m4a"})", R"({"input":"talk.mp4","output":"talk.srt","format":"srt"})"},
      {{R"({"input":"meeting.m4a","output":"meeting.txt","language":"en"})",
        "do not write a file or pin a language the user did not ask for"}},
  };
}

bool is_db_tool(std::string_view name) { return name == "db" || name == "connections"; }

}  // namespace

std::optional<DeferredGuidance> engine_tool_guidance(std::string_view name) {
  if (name == "db") return database::db_guidance();
  if (name == "connections") return database::connections_guidance();
  if (name == "media_process") return media_process_guidance();
  if (name == "speech_transcribe") return speech_transcribe_guidance();
  // Its texts name the format this platform writes, so they live with the tool.
  if (name == "speech_synthesize") return media::speech_synthesize_guidance();
  return std::nullopt;
}

EngineBuiltTool::EngineBuiltTool(std::shared_ptr<const tool_api::Tool> body)
    : body_(std::move(body)), name_(body_->identity().name) {}

bool EngineBuiltTool::is_available() const {
  // The database tools ask their resource source and the media tools their group, both through the body.
  if (name_ == "speech_synthesize" || name_ == "memory_update") return true;
  return body_->is_available();
}

std::optional<std::string_view> EngineBuiltTool::extension_group() const {
  if (name_ == "media_info" || name_ == "media_process") return "media";
  if (name_ == "speech_transcribe") return "speech";
  return std::nullopt;
}

bool EngineBuiltTool::primary_run_only() const { return name_ == "memory_update"; }

bool EngineBuiltTool::modifies_workspace() const {
  if (is_db_tool(name_) || name_ == "memory_update") return false;
  return identity().effect != tool_api::ToolEffect::ReadOnly;
}

bool EngineBuiltTool::is_deferred() const { return name_ != "memory_update"; }

void register_engine_tools(tool_api::ToolSet& set, const EngineToolBodies& bodies) {
  set.remove("db");
  for (const auto* body : {&bodies.db, &bodies.connections, &bodies.media_info, &bodies.media_process,
                           &bodies.speech_transcribe, &bodies.speech_synthesize, &bodies.memory_update}) {
    if (*body) set.insert(std::make_shared<EngineBuiltTool>(*body));
  }
}

}  // namespace vantro::engine
