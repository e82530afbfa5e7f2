// speech_transcribe: FFmpeg normalises the input to 16 kHz mono PCM in a temporary folder, whisper-cli
// transcribes it there, and the transcript comes back within the result limit (and, with `output`, is
// written into the workspace as well).

#include "tools_impl.hpp"
#include "vantro/common/atomic_file.hpp"
#include "held_inputs.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/media/checks.hpp"
#include "vantro/media/output_target.hpp"
#include "vantro/media/runner.hpp"
#include "vantro/tool_api/args/media.hpp"
#include "vantro/tool_api/parse_args.hpp"
#include "vantro/tool_api/temp_folder.hpp"
#include "vantro/tool_api/truncation.hpp"

namespace vantro::media {

namespace {

using codec::JsonDocument;
using tool_api::ToolContext;
using tool_api::ToolError;
using tool_api::ToolOutput;
using tool_api::ToolResult;
using tool_api::media::TranscribeArgs;
using tool_api::media::TranscriptFormat;

constexpr std::string_view kModelRuntime = "whisper-model-base";
constexpr std::string_view kModelFile = "models/ggml-base.bin";

struct FormatFlag {
  std::string_view flag;
  std::string_view extension;
};

FormatFlag format_flag(TranscriptFormat format) {
  switch (format) {
    case TranscriptFormat::json: return {"-oj", "json"};
    case TranscriptFormat::srt: return {"-osrt", "srt"};
    case TranscriptFormat::vtt: return {"-ovtt", "vtt"};
    case TranscriptFormat::text: break;
  }
  return {"-otxt", "txt"};
}

// Where a transcript that is also written goes, checked before any program starts.
struct WrittenOutput {
  std::filesystem::path target;
  bool overwrite = false;
};

class SpeechTranscribeTool final : public tool_api::Tool {
 public:
  explicit SpeechTranscribeTool(std::shared_ptr<const MediaEnvironment> environment) : env_(std::move(environment)) {}

  tool_api::ToolIdentity identity() const override {
    return {"speech_transcribe", tool_api::kBuiltinSource, tool_api::ToolEffect::Write};
  }
  bool is_available() const override {
    return env_->group_enabled("speech") && find_media_program(*env_, "ffmpeg", "ffmpeg") &&
           find_media_program(*env_, "whisper-cpp", "whisper-cli") &&
           find_runtime_file(*env_, kModelRuntime, kModelFile);
  }
  std::optional<std::string_view> extension_group() const override { return "speech"; }
  bool is_deferred() const override { return true; }

  tool_api::ToolDefinition definition() const override {
    JsonDocument properties = JsonDocument::object(
        {{"input", JsonDocument::object({{"type", "string"}, {"minLength", 1}})},
         {"output", JsonDocument::object({{"type", "string"},
                                          {"description",
                                           "Optional output path. If omitted, the transcript is returned without "
                                           "writing into the workspace."}})},
         {"format",
          JsonDocument::object(
              {{"type", "string"}, {"enum", JsonDocument::Array{"text", "json", "srt", "vtt"}}, {"default", "text"}})},
         {"language",
          JsonDocument::object(
              {{"type", "string"}, {"description", "Optional ISO language code; omit for automatic detection"}})},
         {"translate_to_english", JsonDocument::object({{"type", "boolean"}, {"default", false}})},
         {"overwrite", JsonDocument::object({{"type", "boolean"}, {"default", false}})}});
    return {"speech_transcribe",
            "Transcribe an audio or video file locally with Whisper and optionally create text, JSON, SRT, or VTT "
            "output. The tool first normalizes media to 16 kHz mono PCM.",
            JsonDocument::object({{"type", "object"},
                                  {"properties", std::move(properties)},
                                  {"required", JsonDocument::Array{"input"}},
                                  {"additionalProperties", false}})};
  }

  ToolResult execute(const ToolContext& context, std::string_view arguments) const override {
    auto args = tool_api::parse_tool_args<TranscribeArgs>(arguments);
    if (!args) return std::unexpected(args.error());
    auto input = tool_api::require_path_arg(context, "input", args->input);
    if (!input) return std::unexpected(input.error());
    if (!is_existing_file(*input))
      return ToolOutput::failed("transcription input is not a file: " + common::utf8_lossy(input->native()));
    // Every argument is checked before a program runs, not after minutes of normalising.
    if (args->language)
      if (auto ok = check_media_token("language", *args->language); !ok) return std::unexpected(ok.error());
    std::optional<WrittenOutput> written;
    if (args->output) {
      auto resolved = tool_api::require_path_arg(context, "output", *args->output);
      if (!resolved) return std::unexpected(resolved.error());
      auto target = confine_output(context, *resolved);
      if (!target) return std::unexpected(target.error());
      if (auto ok = refuse_input_as_output(*target, std::span(&*input, 1)); !ok) return std::unexpected(ok.error());
      if (output_exists(*target) && !args->overwrite) return output_exists_output(*target);
      written = WrittenOutput{*target, args->overwrite};
    }

    auto ffmpeg = find_media_program(*env_, "ffmpeg", "ffmpeg");
    auto whisper = find_media_program(*env_, "whisper-cpp", "whisper-cli");
    if (!ffmpeg || !whisper)
      return std::unexpected(ToolError::unavailable("required managed runtime is not installed"));
    auto model = env_->runtime_file(kModelRuntime, kModelFile);
    if (!model) return std::unexpected(ToolError::unavailable("Whisper base model is not installed"));

    auto temp = tool_api::TempFolder::create("vantro-media");
    if (!temp) return std::unexpected(temp.error());
    const std::string wav = (temp->path() / "input.wav").native();
    context.emit(tool_api::OutputStream::Progress, "Normalizing audio\u2026");
    const std::string text(args->input);
    auto held = HeldInputs::open(context, std::span(&text, 1), std::span(&*input, 1), "transcription input");
    if (!held) return ToolOutput::failed(std::move(held.error()));
    auto normalized = run_media_process(
        kMediaRunLimit, context, *ffmpeg,
        {"-v", "error", "-y", "-i", HeldInputs::name(0), "-vn", "-ar", "16000", "-ac", "1", "-c:a", "pcm_s16le", wav},
        held->fds());
    if (!normalized) return std::unexpected(normalized.error());
    if (normalized->interrupted)
      return ToolOutput::cancelled_text("speech transcription was interrupted while normalizing audio");
    if (normalized->status != 0) return process_failure_output("ffmpeg audio normalization", *normalized);

    const FormatFlag format = format_flag(args->format);
    std::vector<std::string> command{
        "-m", model->native(), "-f", wav, "-of", (temp->path() / "transcript").native(), std::string(format.flag)};
    if (args->language) command.insert(command.end(), {"-l", *args->language});
    if (args->translate_to_english) command.emplace_back("-tr");
    context.emit(tool_api::OutputStream::Progress, "Transcribing speech\u2026");
    auto transcribed = run_media_process(kMediaRunLimit, context, *whisper, command);
    if (!transcribed) return std::unexpected(transcribed.error());
    if (transcribed->interrupted) return ToolOutput::cancelled_text("speech transcription was interrupted");
    if (transcribed->status != 0) return process_failure_output("whisper-cli", *transcribed);

    auto transcript = read_transcript(temp->path() / ("transcript." + std::string(format.extension)));
    if (!transcript) return std::unexpected(transcript.error());
    if (!written) return tool_api::text_output_limited(context, *transcript, tool_api::TruncationHint::NotRetrievable);
    return write_output(context, *written, *transcript);
  }

 private:
  static std::expected<std::string, ToolError> read_transcript(const std::filesystem::path& path) {
    auto read = common::read_file_if_exists(path);
    if (!read) return std::unexpected(ToolError::io(read.error().code, read.error().message()));
    if (!*read) return std::unexpected(ToolError::io_errno(ENOENT, "whisper-cli wrote no " + path.filename().string()));
    if (common::first_invalid_utf8(**read))
      return std::unexpected(ToolError::io_errno(EILSEQ, "the transcript is not valid UTF-8"));
    return std::move(**read);
  }

  static ToolResult write_output(const ToolContext& context, const WrittenOutput& written, const std::string& text) {
    auto stage = OutputStage::open(context, written.target);
    if (!stage) return std::unexpected(stage.error());
    if (auto wrote = common::write_file_atomic(stage->staged(), text); !wrote)
      return std::unexpected(ToolError::io(wrote.error().code, wrote.error().message()));
    auto moved = stage->commit(written.overwrite);
    if (!moved) return std::unexpected(moved.error());
    if (*moved == OutputStage::Commit::TargetExists) return output_exists_output(written.target);
    auto parts = tool_api::store_output_file(context, attachment_name(written.target, "transcript"),
                                             mime_for_output(written.target), written.target);
    if (!parts) return std::unexpected(ToolError(parts.error()));
    auto out = tool_api::text_output_limited(
        context, "Created transcript at " + common::utf8_lossy(written.target.native()) + "\n\n" + text,
        tool_api::TruncationHint::NotRetrievable);
    if (!out) return out;
    return std::move(*out).attach_file(std::move(*parts));
  }

  std::shared_ptr<const MediaEnvironment> env_;
};

}  // namespace

std::shared_ptr<const tool_api::Tool> make_speech_transcribe_tool(std::shared_ptr<const MediaEnvironment> environment) {
  return std::make_shared<SpeechTranscribeTool>(std::move(environment));
}

}  // namespace vantro::media
