// Image preparation: the placeholder of every refusal, the pass-through limit and re-encoding.

#include "vantro/context/image.hpp"

#include <gtest/gtest.h>
#include <stb_image_write.h>
#include <webp/encode.h>

#include <cstring>
#include <vantro/testing/expected.hpp>

namespace vantro::context {
namespace {

// Serves bytes, or fails every read; reports whatever size it was given.
class FakeReader : public objects::ObjectReader {
 public:
  explicit FakeReader(std::string bytes, bool fail = false) : bytes_(std::move(bytes)), fail_(fail) {}
  std::expected<std::size_t, objects::ObjectError> read(std::span<char> out) override {
    if (fail_) return std::unexpected(objects::ObjectError::io_text("disk on fire"));
    const std::size_t n = std::min(out.size(), bytes_.size() - at_);
    std::memcpy(out.data(), bytes_.data() + at_, n);
    at_ += n;
    return n;
  }

 private:
  std::string bytes_;
  bool fail_;
  std::size_t at_ = 0;
};

OpenedObject object(std::string bytes, std::optional<std::uint64_t> size = std::nullopt, bool fail = false) {
  const std::uint64_t n = size.value_or(bytes.size());
  return OpenedObject{std::make_unique<FakeReader>(std::move(bytes), fail), n};
}

void append_to(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

std::string png(int w, int h) {
  std::vector<unsigned char> pixels(std::size_t(w) * h * 3);
  std::uint32_t state = 2463534242u;  // xorshift noise: PNG cannot compress it
  for (unsigned char& p : pixels) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    p = static_cast<unsigned char>(state);
  }
  std::string out;
  stbi_write_png_to_func(append_to, &out, w, h, 3, pixels.data(), w * 3);
  return out;
}

std::string jpeg() {
  const unsigned char pixel[3] = {10, 20, 30};
  std::string out;
  stbi_write_jpg_to_func(append_to, &out, 1, 1, 3, pixel, 90);
  return out;
}

// The signature and a header chunk only: enough for the header read, nothing to decode.
std::string png_header(std::uint32_t w, std::uint32_t h) {
  std::string out("\x89PNG\r\n\x1a\n", 8);
  auto be32 = [&](std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out += static_cast<char>((v >> s) & 0xff);
  };
  be32(13);
  out += "IHDR";
  be32(w);
  be32(h);
  out += std::string("\x08\x02\x00\x00\x00", 5);
  be32(0);
  return out;
}

std::string outcome(const context::PreparedImage& image) {
  if (const auto* text = std::get_if<std::string>(&image)) return *text;
  return "image:" + std::get<transcript::ImagePart>(image).mime_type;
}

TEST(PrepareImage, RefusalsHaveTheirPlaceholders) {
  struct Case {
    std::string name;
    OpenedObject (*make)();
    std::string mime;
    std::string expected;
  };
  const Case cases[] = {
      {"empty", [] { return object("", 0, true); }, "image/png", "[image unavailable: the stored file is empty]"},
      {"over the read limit", [] { return object("", 134'217'729, true); }, "image/png",
       "[image persisted but omitted: 134217729 bytes exceeds the image processing limit]"},
      {"unreadable", [] { return object("x", 1, true); }, "image/png",
       "[image unavailable: stored object could not be read: could not read stored object: disk on fire]"},
      {"text named .png", [] { return object("just text"); }, "image/png",
       "[image omitted: stored bytes are not a recognized image]"},
      {"bmp", [] { return object("BM\x36\0\0\0"); }, "image/png", "[image omitted: decoded format is not supported]"},
      {"jpeg declared png", [] { return object(jpeg()); }, "image/png",
       "[image omitted: declared MIME image/png does not match stored image/jpeg data]"},
      {"broken header", [] { return object(std::string("\x89PNG\r\n\x1a\nnonsense", 16)); }, "image/png",
       "[image omitted: image header is corrupt]"},
      {"area at the limit", [] { return object(png_header(10'000, 10'000)); }, "image/png", "image:image/png"},
      {"area over the limit", [] { return object(png_header(10'000, 10'001)); }, "image/png",
       "[image persisted but omitted: 10000\u00d710001 pixels exceeds the decoder limit]"},
      {"jpeg", [] { return object(jpeg()); }, "image/jpeg", "image:image/jpeg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(context::prepare_image(c.make(), c.mime)), c.expected);
  }
}

TEST(PrepareImage, WebpPassesThrough) {
  const unsigned char pixels[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  uint8_t* out = nullptr;
  const std::size_t n = WebPEncodeLosslessRGB(pixels, 2, 2, 6, &out);
  ASSERT_GT(n, 0u);
  std::string webp(reinterpret_cast<char*>(out), n);
  WebPFree(out);
  EXPECT_EQ(outcome(context::prepare_image(object(webp), "image/webp")), "image:image/webp");
}

TEST(PrepareImage, OnlyImagesOverTheRequestLimitAreReencoded) {
  // Bytes after the end of a PNG are ignored by decoders: padding sets the size exactly.
  std::string at_limit = png(40, 30);
  at_limit.resize(kMaxImageRequestBytes, '\0');
  auto kept = context::prepare_image(object(at_limit), "image/png");
  ASSERT_EQ(outcome(kept), "image:image/png");
  const auto& data = std::get<transcript::image_source::Base64>(std::get<transcript::ImagePart>(kept).source).data;
  EXPECT_EQ(data.size(), 10'485'760u);

  std::string over = at_limit + '\0';
  auto shrunk = prepare_image(object(over), "image/png");
  ASSERT_EQ(outcome(shrunk), "image:image/jpeg");
  EXPECT_TRUE(std::get<transcript::image_source::Base64>(std::get<transcript::ImagePart>(shrunk).source)
                  .data.starts_with("/9j/"));

  // A noisy picture over the limit comes back as a JPEG within it.
  const std::string large = png(1800, 1600);
  ASSERT_GT(large.size(), kMaxImageRequestBytes);
  auto noisy = prepare_image(object(large), "image/png");
  ASSERT_EQ(outcome(noisy), "image:image/jpeg");
  EXPECT_LE(std::get<transcript::image_source::Base64>(std::get<transcript::ImagePart>(noisy).source).data.size(),
            10'485'760u);
}

}  // namespace
}  // namespace vantro::context
