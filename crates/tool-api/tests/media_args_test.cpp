#include <gtest/gtest.h>

#include "args_cases.hpp"
#include "vantro/tool_api/args/media.hpp"

namespace vantro::tool_api::media {
namespace {

using tool_api::testing::expect_args;
using tool_api::testing::read_ok;

TEST(MediaArgs, InfoTranscribeSynthesize) {
  expect_args<InfoArgs>({
      {R"({})", "missing field `path` at line 1 column 2"},
      {R"({"path":"a","x":1})", "unknown field `x`, expected `path` at line 1 column 15"},
  });
  expect_args<TranscribeArgs>({
      {R"({"input":"a"})", "ok"},
      {R"(["a"])", "ok"},
      {R"({"input":"a","format":"SRT"})",
       "unknown variant `SRT`, expected one of `text`, `json`, `srt`, `vtt` at line 1 column 27"},
      {R"({"input":"a","format":null})", "expected value at line 1 column 23"},
      {R"({"input":"a","format":{}})", "expected value at line 1 column 24"},
      {R"({"input":"a","format":{"srt":1}})", "invalid type: integer `1`, expected unit at line 1 column 30"},
      {R"({"input":"a","speaker":"x"})",
       "unknown field `speaker`, expected one of `input`, `output`, `format`, `language`, `translate_to_english`, "
       "`overwrite` at line 1 column 22"},
  });
  for (const char* in : {R"({"input":"a"})", R"(["a"])"}) {
    TranscribeArgs a = read_ok<TranscribeArgs>(in);
    EXPECT_EQ(a.format, TranscriptFormat::text);
    EXPECT_FALSE(a.output || a.language || a.translate_to_english || a.overwrite) << in;
  }
  EXPECT_EQ(read_ok<TranscribeArgs>(R"({"input":"a","format":{"srt":null}})").format, TranscriptFormat::srt);

  expect_args<SynthesizeArgs>({
      {R"({"text":"t"})", "missing field `output` at line 1 column 12"},
      {R"({"text":"t","output":"o","rate":180.0})",
       "invalid type: floating point `180.0`, expected u16 at line 1 column 37"},
      {R"({"text":"t","output":"o","rate":1e2})",
       "invalid type: floating point `100.0`, expected u16 at line 1 column 35"},
      {R"({"text":"t","output":"o","rate":65536})", "invalid value: integer `65536`, expected u16 at line 1 column 37"},
      {R"({"text":"t","output":"o","rate":-1})", "invalid value: integer `-1`, expected u16 at line 1 column 34"},
      {R"({"text":"t","output":"o","rate":40})", "ok"},
      {R"({"text":"t","output":"o","pitch":1})",
       "unknown field `pitch`, expected one of `text`, `output`, `voice`, `rate`, `overwrite` at line 1 column 32"},
  });
  SynthesizeArgs s = read_ok<SynthesizeArgs>(R"({"text":"t","output":"o"})");
  EXPECT_EQ(s.voice, std::nullopt);
  EXPECT_EQ(s.rate, 180u);
  EXPECT_FALSE(s.overwrite);
}

// Texts of the first pass carry a position; those of the chosen operation's fields do not.
TEST(MediaArgs, ProcessFirstPass) {
  expect_args<ProcessArgs>({
      {"", "missing field `operation` at line 1 column 2"},
      {R"({"input":"a","output":"b"})", "missing field `operation` at line 1 column 26"},
      {R"({"input":"a","output":"b","operation":"convert"})", "ok"},
      {R"({"operation":5})", "invalid type: integer `5`, expected variant identifier at line 1 column 14"},
      {R"({"operation":"cut","input":"a"})",
       "unknown variant `cut`, expected one of `convert`, `extract_audio`, `trim`, `thumbnail`, `concatenate`, "
       "`normalize_audio`, `denoise_audio`, `change_speed`, `gif`, `add_subtitle`, `burn_subtitle`, `extract_subtitle` "
       "at line 1 column 18"},
      {R"({"operation":"gif","operation":"gif"})", "duplicate field `operation` at line 1 column 30"},
      {R"("convert")",
       "invalid type: string \"convert\", expected internally tagged enum ProcessArgs at line 1 column 9"},
      {R"([])", "missing field `operation` at line 1 column 2"},
      {R"({"operation":"gif","input":"a","output":"b"} x)", "trailing characters at line 1 column 46"},
      {R"({"operation":"gif","input":"a","output":"b","x":[1,})", "expected value at line 1 column 52"},
  });
  EXPECT_TRUE(std::holds_alternative<process::Convert>(
      read_ok<ProcessArgs>(R"({"input":"a","output":"b","operation":"convert"})")));
}

TEST(MediaArgs, ProcessOperations) {
  using namespace process;
  expect_args<ProcessArgs>({
      {R"({"operation":"trim","input":"a","output":"b"})", "missing field `start_seconds`"},
      {R"({"operation":"trim","input":"a","output":"b","start_seconds":5})", "ok"},
      {R"({"operation":"trim","input":"a","output":"b","start_seconds":null})", "invalid type: null, expected f64"},
      {R"({"operation":"trim","input":"a","output":"b","start_seconds":"5"})",
       "invalid type: string \"5\", expected f64"},
      {R"(["trim","a","b"])", "invalid length 2, expected struct variant ProcessArgs::Trim with 6 elements"},
      {R"(["convert","a","b",null,null,false,1])", "invalid length 6, expected 5 elements in sequence"},
      {R"({"operation":"thumbnail","input":"a","output":"b","width":320.0})",
       "invalid type: floating point `320.0`, expected u32"},
      {R"({"operation":"thumbnail","input":"a","output":"b","width":null})", "ok"},
      {R"({"operation":"extract_audio","input":"a","output":"b","channels":256})",
       "invalid value: integer `256`, expected u8"},
      {R"({"operation":"extract_audio","input":"a","output":"b","sample_rate":0})", "ok"},
      {R"({"operation":"normalize_audio","input":"a","output":"b","target_lufs":null})",
       "invalid type: null, expected f64"},
      {R"({"operation":"concatenate","inputs":"a","output":"b"})", "invalid type: string \"a\", expected a sequence"},
      {R"({"operation":"concatenate","inputs":[1],"output":"b"})", "invalid type: integer `1`, expected a string"},
      {R"({"operation":"concatenate","inputs":[],"output":"b"})", "ok"},
      {R"({"operation":"concatenate","inputs":[],"output":"b","mode":"Video"})",
       "unknown variant `Video`, expected one of `video_audio`, `video`, `audio`"},
      {R"({"operation":"concatenate","inputs":[],"output":"b","mode":{}})",
       "invalid value: map, expected map with a single key"},
      {R"({"operation":"concatenate","inputs":[],"output":"b","mode":{"audio":null,"video":null}})",
       "invalid value: map, expected map with a single key"},
      {R"({"operation":"concatenate","inputs":[],"output":"b","mode":{"audio":1}})",
       "invalid type: integer `1`, expected unit"},
      {R"({"operation":"concatenate","inputs":[],"output":"b","mode":{"stereo":null}})",
       "unknown variant `stereo`, expected one of `video_audio`, `video`, `audio`"},
      {R"({"operation":"concatenate","inputs":[],"output":"b","mode":1})",
       "invalid type: integer `1`, expected string or map"},
      {R"({"operation":"concatenate","inputs":[],"output":"b","mode":null})",
       "invalid type: null, expected string or map"},
      {R"({"operation":"convert","input":"a","output":"b","codec":"h264"})",
       "unknown field `codec`, expected one of `input`, `output`, `video_codec`, `audio_codec`, `overwrite`"},
      {R"({"operation":"convert","input":"a","output":"b","overwrite":"true"})",
       "invalid type: string \"true\", expected a boolean"},
      {R"({"operation":"convert","input":"a","output":"b","overwrite":1})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"operation":"change_speed","input":"a","output":"b"})", "missing field `speed`"},
      {R"({"operation":"change_speed","input":"a","output":"b","speed":"2"})",
       "invalid type: string \"2\", expected f64"},
      {R"({"operation":"change_speed","input":"a","output":"b","speed":2,"mode":"Video"})",
       "unknown variant `Video`, expected one of `video_audio`, `video`, `audio`"},
      {R"({"operation":"gif","input":"a","output":"b","fps":12.0})",
       "invalid type: floating point `12.0`, expected u8"},
      {R"({"operation":"gif","input":"a","output":"b","fps":-0})", "invalid type: floating point `-0.0`, expected u8"},
      {R"({"operation":"gif","input":"a","output":"b","fps":300})", "invalid value: integer `300`, expected u8"},
      {R"({"operation":"gif","input":"a","output":"b","fps":0})", "ok"},
      {R"({"operation":"gif","input":"a","output":"b","fps":null})", "invalid type: null, expected u8"},
      {R"({"operation":"gif","input":"a","output":"b","start_seconds":null})", "ok"},
      {R"({"operation":"add_subtitle","input":"a","output":"b"})", "missing field `subtitle`"},
      {R"({"operation":"add_subtitle","input":"a"})", "missing field `subtitle`"},
      {R"({"operation":"burn_subtitle","input":"a","subtitle":"s","output":"b","language":"en"})",
       "unknown field `language`, expected one of `input`, `subtitle`, `output`, `overwrite`"},
      {R"({"operation":"extract_subtitle","input":"a","output":"b","stream_index":-1})",
       "invalid value: integer `-1`, expected u16"},
      {R"(["change_speed","a","b"])",
       "invalid length 2, expected struct variant ProcessArgs::ChangeSpeed with 5 elements"},
      {R"(["add_subtitle","a","b"])",
       "invalid length 2, expected struct variant ProcessArgs::AddSubtitle with 6 elements"},
      {R"({"operation":"trim","input":"a","output":"b"} x)", "missing field `start_seconds`"},
  });
  auto trim = std::get<Trim>(read_ok<ProcessArgs>(R"(["trim","a","b",5,30])"));
  EXPECT_EQ(trim.start_seconds, 5.0);
  EXPECT_EQ(trim.duration_seconds, 30.0);
  EXPECT_FALSE(trim.stream_copy || trim.overwrite);

  auto norm =
      std::get<NormalizeAudio>(read_ok<ProcessArgs>(R"({"operation":"normalize_audio","input":"a","output":"b"})"));
  EXPECT_EQ(norm.target_lufs, -16.0);
  EXPECT_EQ(norm.true_peak_db, -1.5);
  EXPECT_EQ(norm.loudness_range, 11.0);

  for (const char* mode : {R"({"audio":null})", R"({"audio":{}})", R"("audio")"}) {
    std::string in = std::string(R"({"operation":"concatenate","inputs":[],"output":"b","mode":)") + mode + "}";
    EXPECT_EQ(std::get<Concatenate>(read_ok<ProcessArgs>(in)).mode, StreamMode::audio) << mode;
  }

  auto denoise =
      std::get<DenoiseAudio>(read_ok<ProcessArgs>(R"({"operation":"denoise_audio","input":"a","output":"b"})"));
  EXPECT_EQ(denoise.noise_floor_db, -50.0);
  EXPECT_FALSE(denoise.audio_codec || denoise.overwrite);

  auto speed =
      std::get<ChangeSpeed>(read_ok<ProcessArgs>(R"({"operation":"change_speed","input":"a","output":"b","speed":2})"));
  EXPECT_EQ(speed.speed, 2.0);
  EXPECT_EQ(speed.mode, StreamMode::video_audio);

  auto gif = std::get<Gif>(read_ok<ProcessArgs>(R"(["gif","a","b"])"));
  EXPECT_FALSE(gif.start_seconds || gif.duration_seconds || gif.overwrite);
  EXPECT_EQ(gif.fps, 12u);
  EXPECT_EQ(gif.width, 640u);

  EXPECT_EQ(
      std::get<ExtractSubtitle>(read_ok<ProcessArgs>(R"({"operation":"extract_subtitle","input":"a","output":"b"})"))
          .stream_index,
      0u);
}

}  // namespace
}  // namespace vantro::tool_api::media
