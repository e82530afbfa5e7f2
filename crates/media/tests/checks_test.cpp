// The argument checks and the text pieces of FFmpeg arguments.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "vantro/media/checks.hpp"

namespace vantro::media {
namespace {

std::string error_of(const std::expected<void, ToolError>& r) { return r ? "ok" : r.error().message(); }

TEST(MediaChecks, TokensLabelsAndDurations) {
  const std::string token_error =
      "invalid arguments: x must be a codec/language token containing only letters, digits, '.', '_', or '-'";
  for (std::string_view good : {"h264", "pcm_s16le", "zh-Hans", "a"})
    EXPECT_EQ(error_of(check_media_token("x", good)), "ok");
  EXPECT_EQ(error_of(check_media_token("x", std::string(64, 'a'))), "ok");
  for (std::string bad :
       {std::string(), std::string(65, 'a'), std::string("a b"), std::string("\u00e9"), std::string("a/b")})
    EXPECT_EQ(error_of(check_media_token("x", bad)), token_error) << bad;

  const std::string label_error = "invalid arguments: title must contain 1..256 characters and no control characters";
  std::string chinese;
  for (int i = 0; i < 256; ++i) chinese += "\u5b57";
  EXPECT_EQ(error_of(check_label_text("title", chinese)), "ok");
  EXPECT_EQ(error_of(check_label_text("title", chinese + "\u5b57")), label_error);
  for (std::string bad : {std::string(), std::string("a\tb"), std::string("a\u0085b"), std::string("\x7f")})
    EXPECT_EQ(error_of(check_label_text("title", bad)), label_error);

  for (double good : {86400.0, 0.001}) EXPECT_EQ(error_of(check_clip_duration(good)), "ok");
  const std::string duration_error = "invalid arguments: duration_seconds must be finite and between 0." +
                                     std::string(307, '0') + "22250738585072014 and 86400";
  for (double bad : {0.0, -0.0, -1.0, 86400.000001, std::numeric_limits<double>::infinity(), std::nan(""), 1e-310})
    EXPECT_EQ(error_of(check_clip_duration(bad)), duration_error) << bad;
}

TEST(MediaChecks, CodecFlagsStopAtTheFirstBadCodec) {
  std::vector<std::string> args;
  EXPECT_EQ(error_of(push_codec_flags(args, "h264", "aac")), "ok");
  EXPECT_EQ(args, (std::vector<std::string>{"-c:v", "h264", "-c:a", "aac"}));
  args.clear();
  EXPECT_NE(error_of(push_codec_flags(args, "bad codec", "aac")).find("video_codec must be"), std::string::npos);
  EXPECT_TRUE(args.empty());
}

TEST(MediaChecks, NumbersPathsAndTypes) {
  EXPECT_EQ(plain_decimal(2), "2");
  EXPECT_EQ(plain_decimal(0.5), "0.5");
  EXPECT_EQ(plain_decimal(-0.0), "-0");
  EXPECT_EQ(plain_decimal(86400), "86400");
  EXPECT_EQ(plain_decimal(1e21), "1" + std::string(21, '0'));
  EXPECT_EQ(plain_decimal(-1.5), "-1.5");

  EXPECT_EQ(atempo_chain(1.5), "atempo=1.5");
  EXPECT_EQ(atempo_chain(2), "atempo=2");
  EXPECT_EQ(atempo_chain(3), "atempo=2,atempo=1.5");
  EXPECT_EQ(atempo_chain(4), "atempo=2,atempo=2");
  EXPECT_EQ(atempo_chain(0.25), "atempo=0.5,atempo=0.5");
  EXPECT_EQ(atempo_chain(0.3), "atempo=0.5,atempo=0.6");

  EXPECT_EQ(mime_for_output("/x/CLIP.MP4"), "video/mp4");
  EXPECT_EQ(mime_for_output("a.opus"), "audio/ogg");
  for (const char* other : {"a.tar.gz", "/x/.mp4", "/x/a.", "/x/a", "/x/.."})
    EXPECT_EQ(mime_for_output(other), "application/octet-stream") << other;
  EXPECT_TRUE(extension_is_gif("/x/a.GIF"));
  EXPECT_FALSE(extension_is_gif("/x/a.gifx"));
  EXPECT_FALSE(extension_is_gif("/x/.gif"));
  EXPECT_EQ(path_extension("/x/a."), "");
}

TEST(MediaChecks, SubtitlePathsAreEscapedForBothFilterLevels) {
  EXPECT_EQ(escape_subtitle_filter_path("/media/subs.srt").value(), "/media/subs.srt");
  // ' and : escaped for the option, then every backslash, ' , ; [ ] = escaped again for the graph.
  EXPECT_EQ(escape_subtitle_filter_path("/m/it's a:b,[c];d=e.srt").value(), R"(/m/it\\\'s a\\:b\,\[c\]\;d\=e.srt)");
  EXPECT_EQ(escape_subtitle_filter_path("/m/back\\slash.srt").value(), R"(/m/back\\\\slash.srt)");
  auto bad = escape_subtitle_filter_path("/m/\xff.srt");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(),
            "invalid arguments: subtitle path must be valid Unicode for FFmpeg's subtitle filter");
}

}  // namespace
}  // namespace vantro::media
