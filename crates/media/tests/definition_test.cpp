// The definitions the model reads: media_process's schema to the byte, and the speech and info tools.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "media_fixture.hpp"
#include "vantro/codec/writer.hpp"
#include "vantro/media/tools.hpp"

namespace vantro::media {
namespace {

std::string compact(const codec::JsonDocument& d) { return codec::to_json(d); }

TEST(MediaDefinitions, MediaProcessSchema) {
  auto env = std::make_shared<testing::FakeEnvironment>();
  const auto def = make_media_process_tool(env)->definition();
  EXPECT_EQ(def.name, "media_process");
  EXPECT_EQ(def.description.size(), 270U);
  EXPECT_EQ(std::count(def.description.begin(), def.description.end(), '\n'), 1);
  EXPECT_TRUE(def.description.ends_with("subtitle tracks."));

  const codec::JsonDocument& schema = def.input_schema;
  const auto top = schema.as_object();
  ASSERT_EQ(top.size(), 3U);
  EXPECT_EQ(top[0].first, "type");
  EXPECT_EQ(compact(top[1].second), "{}");
  const auto branches = top[2].second.as_array();
  ASSERT_EQ(branches.size(), 12U);
  const char* order[] = {"convert",          "extract_audio", "trim",         "thumbnail", "concatenate",
                         "normalize_audio",  "denoise_audio", "change_speed", "gif",       "add_subtitle",
                         "extract_subtitle", "burn_subtitle"};
  for (std::size_t i = 0; i < 12; ++i)
    EXPECT_EQ((*branches[i].find("properties")->find("operation")->find("const")).as_string(), order[i]);

  EXPECT_EQ(compact(branches[0]),
            R"({"type":"object","properties":{"operation":{"const":"convert"},"input":{"type":"string","minLength":1},)"
            R"("output":{"type":"string","minLength":1},"video_codec":{"type":"string","description":"Optional FFmpeg )"
            R"(codec name such as h264, hevc, vp9, av1, or copy"},"audio_codec":{"type":"string","description":)"
            R"("Optional codec name such as aac, mp3, opus, flac, pcm_s16le, or copy"},"overwrite":{"type":"boolean",)"
            R"("default":false}},"required":["operation","input","output"],"additionalProperties":false})");
  EXPECT_EQ(compact(branches[5]),
            R"({"type":"object","properties":{"operation":{"const":"normalize_audio"},"input":{"type":"string",)"
            R"("minLength":1},"output":{"type":"string","minLength":1},"target_lufs":{"type":"number","minimum":-70,)"
            R"("maximum":-5,"default":-16},"true_peak_db":{"type":"number","minimum":-9,"maximum":0,"default":-1.5},)"
            R"("loudness_range":{"type":"number","minimum":1,"maximum":50,"default":11},"audio_codec":{"type":)"
            R"("string"},"overwrite":{"type":"boolean","default":false}},"required":["operation","input","output"],)"
            R"("additionalProperties":false})");
  EXPECT_EQ(compact(*branches[4].find("properties")->find("inputs")),
            R"({"type":"array","items":{"type":"string","minLength":1},"minItems":2,"maxItems":100})");
  EXPECT_EQ(compact(*branches[7].find("properties")->find("speed")), R"({"type":"number","minimum":0.25,"maximum":4})");
  EXPECT_EQ(compact(*branches[2].find("required")), R"(["operation","input","output","start_seconds"])");
  EXPECT_EQ(
      compact(*branches[10].find("properties")->find("stream_index")),
      R"({"type":"integer","minimum":0,"maximum":65535,"default":0,"description":"Zero-based subtitle stream index"})");

  // Only two numbers are floating point.
  const std::string text = compact(schema);
  std::size_t floats = 0;
  for (std::size_t at = 0; (at = text.find('.', at)) != std::string::npos; ++at)
    if (at > 0 && std::isdigit(static_cast<unsigned char>(text[at - 1])) &&
        std::isdigit(static_cast<unsigned char>(text[at + 1])))
      ++floats;
  EXPECT_EQ(floats, 2U);
  EXPECT_EQ(compact(make_media_process_tool(env)->definition().input_schema), text);
}

TEST(MediaDefinitions, InfoAndSpeech) {
  auto env = std::make_shared<testing::FakeEnvironment>();
  const auto info = make_media_info_tool(env)->definition();
  EXPECT_EQ(info.description.size(), 146U);
  EXPECT_EQ(compact(info.input_schema),
            R"({"type":"object","properties":{"path":{"type":"string","minLength":1,"description":"Audio or video )"
            R"(path; relative paths use the current workspace directory"}},"required":["path"],)"
            R"("additionalProperties":false})");
  const auto speech = make_speech_synthesize_tool()->definition();
  EXPECT_NE(speech.description.find("WAV"), std::string::npos);
  EXPECT_EQ(speech.description.find("AIFF"), std::string::npos);
  EXPECT_EQ(compact(*speech.input_schema.find("required")), R"(["text","output"])");
  const auto transcribe = make_speech_transcribe_tool(env)->definition();
  EXPECT_EQ(compact(*transcribe.input_schema.find("properties")->find("format")),
            R"({"type":"string","enum":["text","json","srt","vtt"],"default":"text"})");
}

}  // namespace
}  // namespace vantro::media
