// speech_synthesize: a WAV file spoken by espeak-ng, the system's speech program, from a text the call
// writes to a temporary file (so its length never meets command-line limits).

#include <sstream>

#include "tools_impl.hpp"
#include "vantro/common/atomic_file.hpp"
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

constexpr std::string_view kLabel = "espeak-ng speech synthesizer";

class SpeechSynthesizeTool final : public tool_api::Tool {
 public:
  tool_api::ToolIdentity identity() const override {
    return {"speech_synthesize", tool_api::kBuiltinSource, tool_api::ToolEffect::Write};
  }
  bool is_deferred() const override { return true; }
  std::optional<tool_api::DeferredGuidance> guidance() const override { return speech_synthesize_guidance(); }

  tool_api::ToolDefinition definition() const override {
    JsonDocument properties = JsonDocument::object(
        {{"text", JsonDocument::object({{"type", "string"}, {"minLength", 1}, {"maxLength", 20000}})},
         {"output", JsonDocument::object(
                        {{"type", "string"},
                         {"minLength", 1},
                         {"description", "Output ending in .wav; use media_process convert for other formats"}})},
         {"voice",
          JsonDocument::object(
              {{"type", "string"}, {"maxLength", 100}, {"description", "Optional installed system voice name"}})},
         {"rate", JsonDocument::object({{"type", "integer"},
                                        {"minimum", 80},
                                        {"maximum", 500},
                                        {"default", 180},
                                        {"description", "Speaking rate in words per minute"}})},
         {"overwrite", JsonDocument::object({{"type", "boolean"}, {"default", false}})}});
    return {"speech_synthesize",
            "Synthesize text into an offline audio file with the operating system's native speech engine. Write WAV "
            "output; no cloud request or bundled voice model is used.",
            JsonDocument::object({{"type", "object"},
                                  {"properties", std::move(properties)},
                                  {"required", JsonDocument::Array{"text", "output"}},
                                  {"additionalProperties", false}})};
  }

  ToolResult execute(const ToolContext& context, std::string_view arguments) const override {
    auto args = tool_api::parse_tool_args_guided<tool_api::media::SynthesizeArgs>(arguments, guidance());
    if (!args) return std::unexpected(args.error());
    auto target = checked_target(context, *args);
    if (!target) return std::unexpected(target.error());
    if (output_exists(*target) && !args->overwrite) return output_exists_output(*target);

    if (args->voice)
      if (auto known = check_installed_voice(context, *args->voice); !known) return std::unexpected(known.error());

    auto stage = OutputStage::open(context, *target);
    if (!stage) return std::unexpected(stage.error());
    auto temp = tool_api::TempFolder::create("vantro-media");
    if (!temp) return std::unexpected(temp.error());
    const std::filesystem::path text_file = temp->path() / "speech.txt";
    if (auto wrote = common::write_file_atomic(text_file, args->text); !wrote)
      return std::unexpected(ToolError::io(wrote.error().code, wrote.error().message()));

    // espeak-ng takes words per minute as they are; no scale to map onto.
    std::vector<std::string> command{"-w", stage->staged().native(), "-s", std::to_string(args->rate)};
    if (args->voice) command.insert(command.end(), {"-v", *args->voice});
    command.insert(command.end(), {"-f", text_file.native()});
    context.emit(tool_api::OutputStream::Progress, "Synthesizing speech with system voices\u2026");
    auto run = run_media_process(kMediaRunLimit, context, "espeak-ng", command);
    if (!run) return std::unexpected(run.error());
    if (run->interrupted) return ToolOutput::cancelled(std::string(kLabel) + " was interrupted");
    if (run->status != 0) return process_failure_output(kLabel, *run);
    const std::string shown = common::utf8_lossy(target->native());
    if (!is_existing_file(stage->staged()))
      return ToolOutput::failed("speech synthesis reported success but did not create " + shown);
    auto moved = stage->commit(args->overwrite);
    if (!moved) return std::unexpected(moved.error());
    if (*moved == OutputStage::Commit::TargetExists) return output_exists_output(*target);

    auto parts =
        tool_api::store_output_file(context, attachment_name(*target, "speech-output.wav"), "audio/wav", *target);
    if (!parts) return std::unexpected(ToolError(parts.error()));
    return ToolOutput::text("Created synthesized speech at " + shown).attach_file(std::move(*parts));
  }

 private:
  // espeak-ng speaks with its default voice when it does not know the one asked for, and still succeeds; a
  // voice it does not list is refused instead. A voice may carry a variant after "+" ("en-us+f3").
  static std::expected<void, ToolError> check_installed_voice(const ToolContext& context, std::string_view voice) {
    auto listed = run_media_process(std::chrono::seconds(30), context, "espeak-ng", {"--voices"});
    if (!listed) return std::unexpected(listed.error());
    const std::string_view wanted = voice.substr(0, voice.find('+'));
    std::istringstream lines(listed->stdout_bytes);
    for (std::string line; std::getline(lines, line);) {
      std::istringstream fields(line);
      std::string priority, language, gender, name, file;
      fields >> priority >> language >> gender >> name >> file;
      const std::string_view file_name = std::string_view(file).substr(file.rfind('/') + 1);
      if (wanted == language || wanted == name || wanted == file || wanted == file_name) return {};
    }
    return std::unexpected(
        ToolError::invalid_arguments("voice is not an installed system voice: " + std::string(voice)));
  }

  // Every argument check, in order, before anything is written.
  static std::expected<std::filesystem::path, ToolError> checked_target(const ToolContext& context,
                                                                        const tool_api::media::SynthesizeArgs& args) {
    const std::size_t chars = common::char_count(args.text);
    if (chars < 1 || chars > 20000)
      return std::unexpected(ToolError::invalid_arguments("text must contain between 1 and 20000 characters"));
    if (args.rate < 80 || args.rate > 500) return std::unexpected(ToolError::invalid_arguments("rate must be 80..500"));
    if (args.voice) {
      if (auto ok = check_label_text("voice", *args.voice); !ok) return std::unexpected(ok.error());
      if (common::char_count(*args.voice) > 100)
        return std::unexpected(ToolError::invalid_arguments("voice must contain at most 100 characters"));
    }
    auto output = tool_api::require_path_arg(context, "output", args.output);
    if (!output) return std::unexpected(output.error());
    if (lowercase_extension(*output) != "wav")
      return std::unexpected(ToolError::invalid_arguments("speech output must end with .wav"));
    return confine_output(context, *output);
  }
};

}  // namespace

tool_api::DeferredGuidance speech_synthesize_guidance() {
  return {
      "Reach for this when the user asks to hear text as spoken audio. It uses an installed operating-system "
      "voice locally.",
      "Choose WAV output; use media_process afterwards only when another audio format is required.",
      {R"({"text":"Hello","output":"speech.wav","rate":180})"},
      {{R"({"text":"Hello","output":"speech.mp3"})", "synthesize the platform-native format first"}}};
}

std::shared_ptr<const tool_api::Tool> make_speech_synthesize_tool() { return std::make_shared<SpeechSynthesizeTool>(); }

}  // namespace vantro::media
