// The exact FFmpeg argument list of each operation, and the checks that refuse a request before it.

#include <gtest/gtest.h>

#include <sstream>

#include "media_fixture.hpp"
#include "vantro/media/ffmpeg_plan.hpp"
#include "vantro/tool_api/parse_args.hpp"

namespace vantro::media {
namespace {

class FfmpegPlanTest : public testing::MediaFixture {
 protected:
  void SetUp() override {
    MediaFixture::SetUp();
    for (const char* name : {"a.mp4", "b.mp4", "c.mp4", "s.srt"}) write(name, "x");
    std::filesystem::create_directories(root_ / "folder");
  }

  // The plan's arguments joined by " | ", workspace paths shown as "@name"; or the error text.
  std::string plan_of(std::string_view arguments) {
    auto request = tool_api::parse_tool_args<tool_api::media::ProcessArgs>(arguments);
    if (!request) return request.error().message();
    auto plan = build_ffmpeg_plan(ctx_, std::move(*request));
    std::string out = plan ? std::string() : plan.error().message();
    for (const std::string& arg : plan ? plan->args : std::vector<std::string>{}) {
      if (!out.empty()) out += " | ";
      out += arg;
    }
    const std::string prefix = root_.string() + "/";
    for (std::size_t at; (at = out.find(prefix)) != std::string::npos;) out.replace(at, prefix.size(), "@");
    return out;
  }
};

struct PlanCase {
  std::string_view request;
  std::string_view expected;
};

TEST_F(FfmpegPlanTest, EveryOperationGivesItsExactArgumentList) {
  const PlanCase cases[] = {
      {R"({"operation":"convert","input":"a.mp4","output":"out/b.mkv"})", "-v | error | -i | @a.mp4 | -n | @out/b.mkv"},
      {R"({"operation":"convert","input":"a.mp4","output":"x/../b.webm","video_codec":"vp9","audio_codec":"opus","overwrite":true})",
       "-v | error | -i | @a.mp4 | -c:v | vp9 | -c:a | opus | -y | @b.webm"},
      {R"({"operation":"extract_audio","input":"a.mp4","output":"a.wav","audio_codec":"pcm_s16le","sample_rate":8000,"channels":8})",
       "-v | error | -i | @a.mp4 | -vn | -c:a | pcm_s16le | -ar | 8000 | -ac | 8 | -n | @a.wav"},
      {R"({"operation":"trim","input":"a.mp4","output":"t.mp4","start_seconds":0})",
       "-v | error | -ss | 0 | -i | @a.mp4 | -n | @t.mp4"},
      {R"({"operation":"trim","input":"a.mp4","output":"t.mp4","start_seconds":-0.0,"duration_seconds":604800,"stream_copy":true})",
       "-v | error | -ss | -0 | -i | @a.mp4 | -t | 604800 | -c | copy | -n | @t.mp4"},
      {R"({"operation":"thumbnail","input":"a.mp4","output":"t.png"})",
       "-v | error | -ss | 0 | -i | @a.mp4 | -frames:v | 1 | -n | @t.png"},
      {R"({"operation":"thumbnail","input":"a.mp4","output":"t.png","time_seconds":1.5,"width":8192})",
       "-v | error | -ss | 1.5 | -i | @a.mp4 | -frames:v | 1 | -vf | scale=8192:-2 | -n | @t.png"},
      {R"({"operation":"concatenate","inputs":["a.mp4","b.mp4","c.mp4"],"output":"j.mp4","video_codec":"h264"})",
       "-v | error | -i | @a.mp4 | -i | @b.mp4 | -i | @c.mp4 | -filter_complex | "
       "[0:v:0][0:a:0][1:v:0][1:a:0][2:v:0][2:a:0]concat=n=3:v=1:a=1[outv][outa] | -map | [outv] | -map | [outa] | "
       "-c:v | h264 | -n | @j.mp4"},
      {R"({"operation":"concatenate","inputs":["a.mp4","b.mp4","c.mp4"],"output":"j.mp4","mode":"video"})",
       "-v | error | -i | @a.mp4 | -i | @b.mp4 | -i | @c.mp4 | -filter_complex | "
       "[0:v:0][1:v:0][2:v:0]concat=n=3:v=1:a=0[outv] | -map | [outv] | -an | -n | @j.mp4"},
      {R"({"operation":"concatenate","inputs":["a.mp4","b.mp4"],"output":"j.m4a","mode":"audio","audio_codec":"aac"})",
       "-v | error | -i | @a.mp4 | -i | @b.mp4 | -filter_complex | [0:a:0][1:a:0]concat=n=2:v=0:a=1[outa] | -map | "
       "[outa] | -vn | -c:a | aac | -n | @j.m4a"},
      {R"({"operation":"normalize_audio","input":"a.mp4","output":"n.wav"})",
       "-v | error | -i | @a.mp4 | -vn | -af | loudnorm=I=-16:TP=-1.5:LRA=11 | -n | @n.wav"},
      {R"({"operation":"denoise_audio","input":"a.mp4","output":"d.mp4","audio_codec":"aac"})",
       "-v | error | -i | @a.mp4 | -af | afftdn=nf=-50 | -c:v | copy | -c:a | aac | -n | @d.mp4"},
      {R"({"operation":"change_speed","input":"a.mp4","output":"s.mp4","speed":2})",
       "-v | error | -i | @a.mp4 | -filter_complex | [0:v:0]setpts=PTS/2[outv];[0:a:0]atempo=2[outa] | -map | [outv] "
       "| -map | [outa] | -n | @s.mp4"},
      {R"({"operation":"change_speed","input":"a.mp4","output":"s.mp4","speed":0.25,"mode":"video"})",
       "-v | error | -i | @a.mp4 | -vf | setpts=PTS/0.25 | -an | -n | @s.mp4"},
      {R"({"operation":"change_speed","input":"a.mp4","output":"s.m4a","speed":4,"mode":"audio"})",
       "-v | error | -i | @a.mp4 | -af | atempo=2,atempo=2 | -vn | -n | @s.m4a"},
      {R"({"operation":"gif","input":"a.mp4","output":"g.GIF"})",
       "-v | error | -i | @a.mp4 | -filter_complex | "
       "fps=12,scale=640:-2:flags=lanczos,split[s0][s1];[s0]palettegen[p];[s1][p]paletteuse | -loop | 0 | -n | @g.GIF"},
      {R"({"operation":"gif","input":"a.mp4","output":"g.gif","start_seconds":1,"duration_seconds":2.5,"fps":60,"width":16})",
       "-v | error | -ss | 1 | -i | @a.mp4 | -t | 2.5 | -filter_complex | "
       "fps=60,scale=16:-2:flags=lanczos,split[s0][s1];[s0]palettegen[p];[s1][p]paletteuse | -loop | 0 | -n | @g.gif"},
      {R"({"operation":"add_subtitle","input":"a.mp4","subtitle":"s.srt","output":"o.mov","language":"zh-Hans","title":"中文"})",
       "-v | error | -i | @a.mp4 | -i | @s.srt | -map | 0:v? | -map | 0:a? | -map | 1:0 | -map | 0:s? | -c | copy | "
       "-c:s | mov_text | -metadata:s:s:0 | language=zh-Hans | -metadata:s:s:0 | title=中文 | -n | @o.mov"},
      {R"({"operation":"add_subtitle","input":"a.mp4","subtitle":"s.srt","output":"o.MKV"})",
       "-v | error | -i | @a.mp4 | -i | @s.srt | -map | 0:v? | -map | 0:a? | -map | 1:0 | -map | 0:s? | -c | copy | "
       "-n | @o.MKV"},
      {R"({"operation":"add_subtitle","input":"a.mp4","subtitle":"s.srt","output":"o.webm"})",
       "-v | error | -i | @a.mp4 | -i | @s.srt | -map | 0:v? | -map | 0:a? | -map | 1:0 | -map | 0:s? | -c | copy | "
       "-c:s | webvtt | -n | @o.webm"},
      {R"({"operation":"burn_subtitle","input":"a.mp4","subtitle":"s.srt","output":"b.mp4","overwrite":true})",
       "-v | error | -i | @a.mp4 | -vf | subtitles=filename=@s.srt | -c:a | copy | -y | @b.mp4"},
      {R"({"operation":"extract_subtitle","input":"a.mp4","output":"o.SRT"})",
       "-v | error | -i | @a.mp4 | -map | 0:s:0 | -c:s | srt | -n | @o.SRT"},
      {R"({"operation":"extract_subtitle","input":"a.mp4","output":"o.vtt","stream_index":65535})",
       "-v | error | -i | @a.mp4 | -map | 0:s:65535 | -c:s | webvtt | -n | @o.vtt"},
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(plan_of(c.request), c.expected);
  }
}

TEST_F(FfmpegPlanTest, TheFirstFailedCheckEndsThePlan) {
  const std::string missing = R"("input":"missing.mp4","output":"o.mp4")";
  const PlanCase cases[] = {
      {R"({"operation":"convert","input":"   ","output":"o.mp4"})", "invalid arguments: input must not be empty"},
      {R"({"operation":"convert","input":"folder","output":"o.mp4"})",
       "invalid arguments: input is not a file: @folder"},
      {R"({"operation":"convert","input":"a.mp4","output":" "})", "invalid arguments: output must not be empty"},
      {R"({"operation":"convert","input":"a.mp4","output":"o.mp4","video_codec":"h 264","audio_codec":"x y"})",
       "invalid arguments: video_codec must be a codec/language token containing only letters, digits, '.', '_', or "
       "'-'"},
      {R"({"operation":"extract_audio","input":"a.mp4","output":"o.wav","sample_rate":7999})",
       "invalid arguments: sample_rate must be 8000..192000"},
      {R"({"operation":"extract_audio","input":"a.mp4","output":"o.wav","sample_rate":192001})",
       "invalid arguments: sample_rate must be 8000..192000"},
      {R"({"operation":"extract_audio","input":"a.mp4","output":"o.wav","channels":9})",
       "invalid arguments: channels must be 1..8"},
      {R"({"operation":"extract_audio","input":"a.mp4","output":"o.wav","channels":300})",
       "invalid arguments: invalid value: integer `300`, expected u8"},
      {R"({"operation":"trim","input":"missing.mp4","output":"o.mp4","start_seconds":-1})",
       "invalid arguments: start_seconds must be finite and non-negative"},
      {R"({"operation":"trim","input":"a.mp4","output":"o.mp4","start_seconds":0,"duration_seconds":0})",
       "invalid arguments: duration_seconds must be finite and greater than zero"},
      {R"({"operation":"thumbnail","input":"a.mp4","output":"o.png","width":15})",
       "invalid arguments: width must be 16..8192"},
      {R"({"operation":"concatenate","inputs":["missing.mp4"],"output":"o.mp4"})",
       "invalid arguments: inputs must contain between 2 and 100 media files"},
      {R"({"operation":"concatenate","inputs":["a.mp4","missing.mp4","gone.mp4"],"output":"o.mp4"})",
       "invalid arguments: input is not a file: @missing.mp4"},
      {R"({"operation":"concatenate","inputs":["a.mp4","b.mp4"],"output":"o.mp4","mode":"video","audio_codec":"aac"})",
       "invalid arguments: audio_codec is not valid when concatenate mode is video"},
      {R"({"operation":"concatenate","inputs":["a.mp4","b.mp4"],"output":"o.mp4","mode":"audio","video_codec":"h264"})",
       "invalid arguments: video_codec is not valid when concatenate mode is audio"},
      {R"({"operation":"concatenate","inputs":["a.mp4","b.mp4"],"output":"o.mp4","mode":"both"})",
       "invalid arguments: unknown variant `both`, expected one of `video_audio`, `video`, `audio`"},
      {R"({"operation":"normalize_audio","input":"missing.mp4","output":"o.wav","target_lufs":-4})",
       "invalid arguments: target_lufs must be finite and between -70 and -5"},
      {R"({"operation":"normalize_audio","input":"a.mp4","output":"o.wav","true_peak_db":0.5})",
       "invalid arguments: true_peak_db must be finite and between -9 and 0"},
      {R"({"operation":"denoise_audio","input":"a.mp4","output":"o.wav","noise_floor_db":-19})",
       "invalid arguments: noise_floor_db must be finite and between -80 and -20"},
      {R"({"operation":"change_speed","input":"missing.mp4","output":"o.mp4","speed":4.01})",
       "invalid arguments: speed must be finite and between 0.25 and 4"},
      {R"({"operation":"gif","input":"missing.mp4","output":"o.gif","fps":0})", "invalid arguments: fps must be 1..60"},
      {R"({"operation":"gif","input":"a.mp4","output":"o.gif","width":4097})",
       "invalid arguments: width must be 16..4096"},
      {R"({"operation":"gif","input":"a.mp4","output":".gif"})",
       "invalid arguments: gif output path must end with .gif"},
      {R"({"operation":"gif","input":"a.mp4","output":"o.gifx"})",
       "invalid arguments: gif output path must end with .gif"},
      {R"({"operation":"add_subtitle","input":"a.mp4","subtitle":"s.srt","output":"o.avi"})",
       "invalid arguments: add_subtitle output must use .mp4, .m4v, .mov, .mkv, or .webm"},
      {R"({"operation":"add_subtitle","input":"a.mp4","subtitle":"s.srt","output":"o.mkv","language":"z h"})",
       "invalid arguments: language must be a codec/language token containing only letters, digits, '.', '_', or '-'"},
      {R"({"operation":"add_subtitle","input":"a.mp4","subtitle":"nope.srt","output":"o.mkv"})",
       "invalid arguments: subtitle is not a file: @nope.srt"},
      {R"({"operation":"extract_subtitle","input":"a.mp4","output":"o.txt"})",
       "invalid arguments: extract_subtitle output must end with .srt, .vtt, or .ass"},
      {R"({"operation":"Convert","input":"a.mp4","output":"o.mp4"})",
       "invalid arguments: unknown variant `Convert`, expected one of `convert`, `extract_audio`, `trim`, `thumbnail`, "
       "`concatenate`, `normalize_audio`, `denoise_audio`, `change_speed`, `gif`, `add_subtitle`, `burn_subtitle`, "
       "`extract_subtitle` at line 1 column 22"},
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(plan_of(c.request), c.expected);
  }
}

TEST_F(FfmpegPlanTest, AHundredInputsUseIndexNinetyNine) {
  std::string inputs;
  for (int i = 0; i < 100; ++i) inputs += std::string(i ? "," : "") + "\"a.mp4\"";
  const std::string plan =
      plan_of(R"({"operation":"concatenate","mode":"audio","output":"o.m4a","inputs":[)" + inputs + "]}");
  EXPECT_NE(plan.find("[99:a:0]concat=n=100:v=0:a=1[outa]"), std::string::npos) << plan;
}

}  // namespace
}  // namespace vantro::media
