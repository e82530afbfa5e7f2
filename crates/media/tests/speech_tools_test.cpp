// speech_synthesize through espeak-ng and speech_transcribe through ffmpeg and whisper-cli.

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdlib>

#include "media_fixture.hpp"
#include "vantro/media/tools.hpp"

namespace vantro::media {
namespace {

class SpeechToolsTest : public testing::MediaFixture {
 protected:
  std::string text(const std::shared_ptr<const tool_api::Tool>& tool, std::string_view arguments) {
    auto out = tool->execute(ctx_, arguments);
    return out ? out->joined_text() : "error: " + out.error().message();
  }

  // The whisper-cli that scripts/setup builds, and its model, when both are there.
  static std::optional<std::filesystem::path> whisper_root() {
    const char* set = std::getenv("VANTRO_WHISPER_ROOT");
    const char* home = std::getenv("HOME");
    std::filesystem::path root = set ? std::filesystem::path(set)
                                     : std::filesystem::path(home ? home : "/root") / ".cache/vantro/whisper-cli-0.8.1";
    if (!std::filesystem::exists(root / "bin/whisper-cli")) return std::nullopt;
    return root;
  }

  std::shared_ptr<testing::FakeEnvironment> env_ = std::make_shared<testing::FakeEnvironment>();
  std::shared_ptr<const tool_api::Tool> synth_ = make_speech_synthesize_tool();
  std::shared_ptr<const tool_api::Tool> transcribe_ = make_speech_transcribe_tool(env_);
};

TEST_F(SpeechToolsTest, SynthesisWritesAWavThatFfprobeReads) {
  auto out = synth_->execute(ctx_, R"({"text":"Hello from the workbench.","output":"voice/hello.WAV","rate":200})");
  ASSERT_TRUE(out) << out.error().message();
  ASSERT_EQ(out->outcome, tool_api::ToolOutcome::Ok) << out->joined_text();
  EXPECT_TRUE(out->joined_text().starts_with("Created synthesized speech at " + (root_ / "voice/hello.WAV").string()));
  EXPECT_NE(probe(root_ / "voice/hello.WAV").find("codec_name=pcm_s16le"), std::string::npos);
  const auto& file = std::get<tool_api::ToolContent::File>(out->content.at(1).value);
  EXPECT_EQ(file.mime_type, "audio/wav");
  EXPECT_EQ(std::count_if(sink_->chunks.begin(), sink_->chunks.end(),
                          [](const auto& c) { return c.first == tool_api::OutputStream::Progress; }),
            1);

  EXPECT_EQ(text(synth_, R"({"text":"Again","output":"voice/hello.WAV"})"),
            "output already exists; set overwrite=true to replace it: " + (root_ / "voice/hello.WAV").string());
  EXPECT_EQ(text(synth_, R"({"text":"x","output":"v.wav","voice":"no-such-voice-zz"})"),
            "error: invalid arguments: voice is not an installed system voice: no-such-voice-zz");
  auto chosen = synth_->execute(ctx_, R"({"text":"x","output":"v2.wav","voice":"en-us+f3"})");
  ASSERT_TRUE(chosen) << chosen.error().message();
  EXPECT_EQ(chosen->outcome, tool_api::ToolOutcome::Ok) << chosen->joined_text();
  EXPECT_FALSE(std::filesystem::exists(root_ / "v.wav"));
}

TEST_F(SpeechToolsTest, SynthesisChecksEveryArgumentFirst) {
  std::string max_text(20000, 'a');
  std::string chinese;
  for (int i = 0; i < 20001; ++i) chinese += "\u5b57";
  const std::pair<std::string, std::string> cases[] = {
      {R"({"text":"","output":"a.wav"})", "error: invalid arguments: text must contain between 1 and 20000 characters"},
      {R"({"text":")" + chinese + R"(","output":"a.wav"})",
       "error: invalid arguments: text must contain between 1 and 20000 characters"},
      {R"({"text":"a","output":"a.wav","rate":79})", "error: invalid arguments: rate must be 80..500"},
      {R"({"text":"a","output":"a.wav","rate":501})", "error: invalid arguments: rate must be 80..500"},
      {R"({"text":"a","output":"a.wav","voice":""})",
       "error: invalid arguments: voice must contain 1..256 characters and no control characters"},
      {R"({"text":"a","output":"a.wav","voice":")" + std::string(101, 'v') + R"("})",
       "error: invalid arguments: voice must contain at most 100 characters"},
      {R"({"text":"a","output":"  "})", "error: invalid arguments: output must not be empty"},
      {R"({"text":"a","output":"speech.aiff"})", "error: invalid arguments: speech output must end with .wav"},
      {R"({"text":"a","output":"/tmp/outside.wav"})",
       "error: invalid arguments: output must lie inside the workspace: /tmp/outside.wav"},
  };
  for (const auto& [arguments, expected] : cases) {
    SCOPED_TRACE(arguments.substr(0, 60));
    EXPECT_EQ(text(synth_, arguments), expected);
  }
  EXPECT_TRUE(sink_->chunks.empty());
  const std::string missing = text(synth_, R"({"text":"a"})");
  EXPECT_TRUE(missing.starts_with("error: invalid arguments: missing field `output`")) << missing;
  EXPECT_NE(missing.find("Expected workflow: Choose WAV output"), std::string::npos);
}

TEST_F(SpeechToolsTest, TranscriptionChecksItsArgumentsBeforeAnyProgram) {
  tone("a.wav");
  std::filesystem::create_directories(root_ / "folder");
  const std::string fake_model = (dir_.path() / "model").string();
  vantro::testing::put(dir_.path() / "model/models/ggml-base.bin", "not a model");
  env_->runtimes["whisper-model-base"] = fake_model;
  write("taken.txt", "mine");
  const std::pair<std::string, std::string> cases[] = {
      {R"({"input":" "})", "error: invalid arguments: input must not be empty"},
      {R"({"input":"folder"})", "transcription input is not a file: " + (root_ / "folder").string()},
      {R"({"input":"a.wav","language":"e n"})",
       "error: invalid arguments: language must be a codec/language token containing only letters, digits, '.', '_', "
       "or '-'"},
      {R"({"input":"a.wav","output":"/tmp/t.txt"})",
       "error: invalid arguments: output must lie inside the workspace: /tmp/t.txt"},
      {R"({"input":"a.wav","output":"a.wav","overwrite":true})",
       "error: invalid arguments: output must not be the same file as an input: " + (root_ / "a.wav").string()},
      {R"({"input":"a.wav","output":"taken.txt"})",
       "output already exists; set overwrite=true to replace it: " + (root_ / "taken.txt").string()},
  };
  for (const auto& [arguments, expected] : cases) {
    SCOPED_TRACE(arguments);
    EXPECT_EQ(text(transcribe_, arguments), expected);
  }
  EXPECT_TRUE(sink_->chunks.empty()) << "a program ran";
  env_->runtimes.clear();
  EXPECT_FALSE(transcribe_->is_available());
  EXPECT_EQ(text(transcribe_, R"({"input":"a.wav"})"),
            "error: not available in this run: required managed runtime is not installed");
  // Never started: the model is looked up first.
  vantro::testing::put(dir_.path() / "whisper/bin/whisper-cli", "");
  env_->runtimes["whisper-cpp"] = dir_.path() / "whisper";
  EXPECT_EQ(text(transcribe_, R"({"input":"a.wav"})"),
            "error: not available in this run: Whisper base model is not installed");
}

TEST_F(SpeechToolsTest, TranscriptionRunsWhisperEndToEnd) {
  auto root = whisper_root();
  if (!root) GTEST_SKIP() << "whisper-cli is not installed (scripts/setup builds it)";
  env_->runtimes["whisper-cpp"] = *root;
  if (!std::filesystem::exists(*root / "models/ggml-base.bin"))
    GTEST_SKIP() << "no Whisper model file: none is published in the package registries";
  env_->runtimes["whisper-model-base"] = *root;
  ASSERT_TRUE(synth_->execute(ctx_, R"({"text":"Hello world.","output":"hello.wav"})"));
  auto out = transcribe_->execute(ctx_, R"({"input":"hello.wav","output":"hello.srt","format":"srt"})");
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->outcome, tool_api::ToolOutcome::Ok) << out->joined_text();
  EXPECT_TRUE(out->joined_text().starts_with("Created transcript at " + (root_ / "hello.srt").string() + "\n\n"));
  EXPECT_NE(vantro::testing::slurp(root_ / "hello.srt").find("-->"), std::string::npos);
}

}  // namespace
}  // namespace vantro::media
