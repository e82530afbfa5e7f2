// Image preparation: which images may go to a model, and the placeholder and note of each refusal.

#include <gtest/gtest.h>

#include "vantro/llm/images.hpp"

namespace vantro::llm {
namespace {

constexpr std::string_view kPng = "iVBORw0KGgoAAAAN";  // the PNG signature and four more bytes

transcript::ImagePart base64(std::string type, std::string_view data) {
  return transcript::ImagePart{std::move(type), transcript::image_source::Base64{std::string(data)}};
}

TEST(PrepareImages, RefusalsGiveAPlaceholderAndOneNote) {
  struct Case {
    transcript::ImagePart image;
    std::optional<bool> vision;
    std::string placeholder;
    std::string note;
  };
  const std::vector<Case> cases = {
      {base64("image/jpg", "x"), false,
       "[image omitted: this model cannot read images — tell the user to switch models]",
       "image dropped: the target model declares no vision capability"},
      {transcript::ImagePart{"image/png", transcript::image_source::Path{"/tmp/a.png"}}, std::nullopt,
       "[image omitted: /tmp/a.png]", "unresolved image path reached the wire: /tmp/a.png"},
      {base64(" image/JPG ", kPng), true, "[image omitted: image/jpg is not a supported image format]",
       "image dropped: unsupported media type image/jpg"},
      {base64("image/png", "data:image/png;base64"), true, "[image omitted: malformed image data]",
       "image dropped: malformed data URL"},
      {base64("image/png", "data:image/jpeg;base64," + std::string(kPng)), true,
       "[image omitted: inconsistent image metadata]",
       "image dropped: data URL type image/jpeg contradicts media type image/png"},
      {base64("image/png", "iVBORw0K\nGgoAAAAN"), true, "[image omitted: image data is corrupted]",
       "image dropped: payload is not valid base64"},
      {base64("image/gif", "R0lGODlhAR=="), true, "[image omitted: image data is corrupted]",
       "image dropped: payload is not valid base64"},  // leftover bits set
      {base64("image/png", ""), true, "[image omitted: image file is empty]",
       "image dropped: payload decodes to zero bytes"},
      {base64("image/png", "AAA="), true, "[image omitted: image data is corrupted]",
       "image dropped: decoded bytes have no supported image signature"},
      {base64("image/webp", "UklGRgAAAABXRUI="), true, "[image omitted: image data is corrupted]",
       "image dropped: decoded bytes have no supported image signature"},
      {base64("image/png", "R0lGODlhAQ=="), true, "[image omitted: inconsistent image metadata]",
       "image dropped: payload is image/gif, metadata declares image/png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    std::vector<std::string> warnings;
    const auto result = prepare_image(c.image, c.vision, warnings);
    ASSERT_TRUE(std::holds_alternative<std::string>(result));
    EXPECT_EQ(std::get<std::string>(result), c.placeholder);
    EXPECT_EQ(warnings, std::vector<std::string>{c.note});
  }
}

TEST(PrepareImages, AcceptedImagesComeOutAsPlainCanonicalBase64) {
  std::vector<std::string> warnings;
  auto result = prepare_image(base64(" Image/PNG ", "data:;base64," + std::string(kPng)), std::nullopt, warnings);
  ASSERT_TRUE(std::holds_alternative<PreparedImage>(result));
  EXPECT_EQ(std::get<PreparedImage>(result), (PreparedImage{"image/png", std::string(kPng)}));
  result = prepare_image(base64("image/gif", "R0lGODlhAQ=="), true, warnings);
  ASSERT_TRUE(std::holds_alternative<PreparedImage>(result));
  EXPECT_EQ(std::get<PreparedImage>(result).data, "R0lGODlhAQ==");
  EXPECT_TRUE(warnings.empty());
}

}  // namespace
}  // namespace vantro::llm
