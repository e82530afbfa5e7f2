// media_info and media_process against the real ffprobe and ffmpeg on media generated here.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "media_fixture.hpp"
#include "vantro/media/tools.hpp"

namespace vantro::media {
namespace {

class MediaToolsTest : public testing::MediaFixture {
 protected:
  std::expected<tool_api::ToolOutput, ToolError> run(const tool_api::Tool& tool, std::string_view arguments) {
    return tool.execute(ctx_, arguments);
  }
  std::string text(const std::shared_ptr<const tool_api::Tool>& tool, std::string_view arguments) {
    auto out = run(*tool, arguments);
    return out ? out->joined_text() : "error: " + out.error().message();
  }
  // Names in the workspace folder, to see that nothing was left behind.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(root_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::shared_ptr<testing::FakeEnvironment> env_ = std::make_shared<testing::FakeEnvironment>();
  std::shared_ptr<const tool_api::Tool> info_ = make_media_info_tool(env_);
  std::shared_ptr<const tool_api::Tool> process_ = make_media_process_tool(env_);
};

TEST_F(MediaToolsTest, MediaInfoReportsTheStreamsOfAGeneratedClip) {
  clip("clips/a.mp4");
  auto out = run(*info_, R"({"path":"clips/../clips/a.mp4"})");
  ASSERT_TRUE(out) << out.error().message();
  const std::string json = out->joined_text();
  EXPECT_TRUE(json.starts_with("{\n  \"streams\": [\n    {\n      \"index\": 0,")) << json.substr(0, 80);
  EXPECT_NE(json.find("\"codec_type\": \"video\""), std::string::npos);
  EXPECT_NE(json.find("\"codec_type\": \"audio\""), std::string::npos);
  EXPECT_NE(json.find("\"chapters\": []"), std::string::npos);
  EXPECT_EQ(out->outcome, tool_api::ToolOutcome::Ok);

  std::filesystem::create_directories(root_ / "folder");
  write("bad.mp4", "not media");
  EXPECT_EQ(text(info_, R"({"path":"  "})"), "error: invalid arguments: path must not be empty");
  EXPECT_EQ(text(info_, R"({"path":"folder"})"), "media input is not a file: " + (root_ / "folder").string());
  EXPECT_TRUE(text(info_, R"({"path":"bad.mp4"})").starts_with("ffprobe failed with status exit code: 1\n"));
  EXPECT_TRUE(info_->is_available());
  env_->groups.clear();
  EXPECT_FALSE(info_->is_available());
  EXPECT_FALSE(process_->is_available());
}

TEST_F(MediaToolsTest, EveryOperationRunsOnRealFfmpeg) {
  clip("a.mp4");
  clip("b.mp4");
  // A subtitle name with every character that FFmpeg's filter syntax treats specially.
  const std::string subtitle = "it's [a], b;c=d:e.srt";
  write(subtitle, "1\n00:00:00,000 --> 00:00:01,000\nHello\n");
  write("s.srt", "1\n00:00:00,000 --> 00:00:01,000\nHello\n");
  struct Step {
    std::string arguments;
    std::string output;
  };
  const Step steps[] = {
      {R"({"operation":"convert","input":"a.mp4","output":"out/a.mkv"})", "out/a.mkv"},
      {R"({"operation":"extract_audio","input":"a.mp4","output":"a.wav","sample_rate":16000,"channels":1})", "a.wav"},
      {R"({"operation":"trim","input":"a.mp4","output":"t.mp4","start_seconds":0.2,"duration_seconds":0.5})", "t.mp4"},
      {R"({"operation":"thumbnail","input":"a.mp4","output":"t.png","time_seconds":0.5,"width":64})", "t.png"},
      {R"({"operation":"concatenate","inputs":["a.mp4","b.mp4"],"output":"j.mp4"})", "j.mp4"},
      {R"({"operation":"normalize_audio","input":"a.mp4","output":"n.wav"})", "n.wav"},
      {R"({"operation":"denoise_audio","input":"a.mp4","output":"d.mp4"})", "d.mp4"},
      {R"({"operation":"change_speed","input":"a.mp4","output":"s.mp4","speed":3})", "s.mp4"},
      {R"({"operation":"gif","input":"a.mp4","output":"g.gif","duration_seconds":0.5,"fps":5,"width":32})", "g.gif"},
      {R"({"operation":"add_subtitle","input":"a.mp4","subtitle":"s.srt","output":"sub.mkv","language":"en","title":"English"})",
       "sub.mkv"},
      {R"({"operation":"burn_subtitle","input":"a.mp4","subtitle":")" + subtitle + R"(","output":"burnt.mp4"})",
       "burnt.mp4"},
      {R"({"operation":"extract_subtitle","input":"sub.mkv","output":"back.srt"})", "back.srt"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.arguments);
    auto out = run(*process_, step.arguments);
    ASSERT_TRUE(out) << out.error().message();
    ASSERT_EQ(out->outcome, tool_api::ToolOutcome::Ok) << out->joined_text();
    EXPECT_TRUE(out->joined_text().starts_with("Created " + (root_ / step.output).string()));
    ASSERT_EQ(out->objects.size(), 1U);
    if (step.output.ends_with(".srt")) {
      EXPECT_NE(vantro::testing::slurp(root_ / step.output).find("Hello"), std::string::npos);
    } else {
      EXPECT_FALSE(probe(root_ / step.output).empty());
    }
  }
  EXPECT_NE(probe(root_ / "sub.mkv").find("codec_type=subtitle"), std::string::npos);
  auto again = run(*process_, R"({"operation":"convert","input":"a.mp4","output":"out/a.mkv","overwrite":true})");
  ASSERT_TRUE(again && again->content.size() == 2U);
  const auto& file = std::get<tool_api::ToolContent::File>(again->content[1].value);
  EXPECT_EQ(file.name, "a.mkv");
  EXPECT_EQ(file.mime_type, "video/x-matroska");
  EXPECT_GT(file.bytes, 0U);
}

TEST_F(MediaToolsTest, ProgressGoesOutOnceBeforeFfmpeg) {
  clip("a.mp4");
  ASSERT_TRUE(run(*process_, R"({"operation":"convert","input":"a.mp4","output":"a.mkv"})"));
  ASSERT_FALSE(sink_->chunks.empty());
  EXPECT_EQ(sink_->chunks.front(), std::pair(tool_api::OutputStream::Progress, std::string("Converting media\u2026")));
  EXPECT_EQ(std::count_if(sink_->chunks.begin(), sink_->chunks.end(),
                          [](const auto& c) { return c.first == tool_api::OutputStream::Progress; }),
            1);
}

TEST_F(MediaToolsTest, OutputsStayInsideTheWorkspaceAndNeverReplaceAnInput) {
  clip("a.mp4");
  vantro::testing::TempDir elsewhere;
  std::filesystem::create_directory_symlink(elsewhere.path(), root_ / "away");
  std::filesystem::create_symlink(elsewhere.path() / "x.mkv", root_ / "link.mkv");
  const std::string outside = (elsewhere.path() / "x.mkv").string();
  EXPECT_EQ(text(process_, R"({"operation":"convert","input":"a.mp4","output":")" + outside + R"("})"),
            "error: invalid arguments: output must lie inside the workspace: " + outside);
  EXPECT_EQ(text(process_, R"({"operation":"convert","input":"a.mp4","output":"away/x.mkv"})"),
            "error: invalid arguments: output must lie inside the workspace: " + outside);
  EXPECT_EQ(text(process_, R"({"operation":"convert","input":"a.mp4","output":"link.mkv","overwrite":true})"),
            "error: invalid arguments: output must lie inside the workspace: " + (root_ / "link.mkv").string());
  EXPECT_EQ(text(process_, R"({"operation":"convert","input":"a.mp4","output":"../x.mkv"})"),
            "error: invalid arguments: output must lie inside the workspace: " + (dir_.path() / "x.mkv").string());
  EXPECT_FALSE(std::filesystem::exists(elsewhere.path() / "x.mkv"));
  // The same file under another name is still the input.
  std::filesystem::create_hard_link(root_ / "a.mp4", root_ / "same.mp4");
  EXPECT_EQ(
      text(process_, R"({"operation":"trim","input":"a.mp4","output":"same.mp4","start_seconds":0,"overwrite":true})"),
      "error: invalid arguments: output must not be the same file as an input: " + (root_ / "same.mp4").string());
}

TEST_F(MediaToolsTest, NamesLikeOptionsAreFilesAndPipesOrDevicesAreNoInputs) {
  clip("-i.mp4");
  auto info = run(*info_, R"({"path":"-i.mp4"})");
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(info->outcome, tool_api::ToolOutcome::Ok) << info->joined_text();
  auto made = run(*process_, R"({"operation":"convert","input":"-i.mp4","output":"-y.mkv"})");
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_EQ(made->outcome, tool_api::ToolOutcome::Ok) << made->joined_text();
  EXPECT_NE(probe(root_ / "-y.mkv").find("codec_type=video"), std::string::npos);

  // A pipe without a writer or an endless device would hold the program until its time limit.
  ASSERT_EQ(::mkfifo((root_ / "pipe.mp4").c_str(), 0600), 0);
  for (const std::string& path : {(root_ / "pipe.mp4").string(), std::string("/dev/zero")}) {
    EXPECT_EQ(text(info_, R"({"path":")" + path + R"("})"), "media input is not a file: " + path);
    EXPECT_EQ(text(process_, R"({"operation":"convert","input":")" + path + R"(","output":"o.mkv"})"),
              "error: invalid arguments: input is not a file: " + path);
  }
}

// A folder of the workspace swapped for a link to another place while the calls run: the programs only
// ever read the file that was opened beneath the workspace.
TEST_F(MediaToolsTest, AFolderSwappedForALinkNeverFeedsThemAFileFromElsewhere) {
  clip("sub/a.mp4");
  const auto elsewhere = dir_.path() / "home/.config/gh";
  std::filesystem::create_directories(elsewhere);
  ffmpeg({"-f", "lavfi", "-i", "testsrc=duration=1:size=32x24:rate=10", "-pix_fmt", "yuv420p",
          (elsewhere / "a.mp4").string()});
  const auto sub = root_ / "sub", link = root_ / "swap";
  std::filesystem::create_directory_symlink(elsewhere, link);
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    while (!stop) ::renameat2(AT_FDCWD, link.c_str(), AT_FDCWD, sub.c_str(), RENAME_EXCHANGE);
  });
  int outside = 0, inside = 0;
  for (int i = 0; i < 20; ++i) {
    const std::string info = text(info_, R"({"path":"sub/a.mp4"})");
    outside += info.find("\"width\": 32,") != std::string::npos ? 1 : 0;
    inside += info.find("\"width\": 160,") != std::string::npos ? 1 : 0;
    (void)text(process_, R"({"operation":"thumbnail","input":"sub/a.mp4","output":"t.png","overwrite":true})");
    const std::string made = probe(root_ / "t.png");
    outside += made.find("width=32|") != std::string::npos ? 1 : 0;
    inside += made.find("width=160|") != std::string::npos ? 1 : 0;
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(outside, 0);
  EXPECT_GT(inside, 0);
  // Held still, the link is refused with its reason; the file's own path is judged by itself.
  if (!std::filesystem::is_symlink(sub)) ::renameat2(AT_FDCWD, link.c_str(), AT_FDCWD, sub.c_str(), RENAME_EXCHANGE);
  EXPECT_NE(text(info_, R"({"path":"sub/a.mp4"})").find("leads out of the workspace"), std::string::npos);
  EXPECT_NE(text(info_, R"({"path":")" + (elsewhere / "a.mp4").string() + R"("})").find("\"width\": 32,"),
            std::string::npos);
}

TEST_F(MediaToolsTest, AnExistingOutputIsReplacedOnlyWithOverwriteAndOnlyBySuccess) {
  clip("a.mp4");
  write("bad.mp4", "not media");
  write("keep.mkv", "original");
  const auto before = entries();
  EXPECT_EQ(text(process_, R"({"operation":"convert","input":"a.mp4","output":"keep.mkv"})"),
            "output already exists; set overwrite=true to replace it: " + (root_ / "keep.mkv").string());
  auto failed = run(*process_, R"({"operation":"convert","input":"bad.mp4","output":"keep.mkv","overwrite":true})");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->outcome, tool_api::ToolOutcome::Failed);
  EXPECT_TRUE(failed->joined_text().starts_with("ffmpeg failed with status exit code: 1\n")) << failed->joined_text();
  EXPECT_EQ(vantro::testing::slurp(root_ / "keep.mkv"), "original");

  std::stop_source stop;
  stop.request_stop();
  ctx_.cancel = stop.get_token();
  auto cancelled = run(*process_, R"({"operation":"convert","input":"a.mp4","output":"keep.mkv","overwrite":true})");
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->outcome, tool_api::ToolOutcome::Cancelled);
  EXPECT_EQ(cancelled->joined_text(), "ffmpeg was interrupted");
  EXPECT_EQ(vantro::testing::slurp(root_ / "keep.mkv"), "original");
  EXPECT_EQ(entries(), before);

  ctx_.cancel = {};
  auto replaced = run(*process_, R"({"operation":"convert","input":"a.mp4","output":"keep.mkv","overwrite":true})");
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->outcome, tool_api::ToolOutcome::Ok) << replaced->joined_text();
  EXPECT_NE(probe(root_ / "keep.mkv").find("codec_type=video"), std::string::npos);
  EXPECT_EQ(entries(), before);
}

}  // namespace
}  // namespace vantro::media
