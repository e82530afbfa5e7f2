// Image preparation: signature sniffing, size and area limits, pass-through of request-sized images,
// and JPEG re-encoding with step-by-step shrinking for the rest.

#include "vantro/context/image.hpp"

#include <fmt/format.h>
#include <stb_image.h>
#include <stb_image_resize.h>
#include <stb_image_write.h>
#include <webp/decode.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "vantro/common/base64.hpp"

namespace vantro::context {
namespace {

struct Signature {
  std::string_view mime;  // empty for formats that are recognised but not accepted
  std::size_t offset;
  std::string_view bytes;
};

using namespace std::string_view_literals;

// In the order they are tried; the first match decides.
constexpr std::array kSignatures = {
    Signature{"image/png", 0, "\x89PNG\r\n\x1a\n"sv},
    Signature{"image/jpeg", 0, "\xff\xd8\xff"sv},
    Signature{"image/gif", 0, "GIF89a"sv},
    Signature{"image/gif", 0, "GIF87a"sv},
    Signature{"", 0, "MM\0*"sv},
    Signature{"", 0, "II*\0"sv},
    Signature{"", 0, "DDS "sv},
    Signature{"", 0, "BM"sv},
    Signature{"", 0, "\0\0\1\0"sv},
    Signature{"", 0, "#?RADIANCE"sv},
    Signature{"", 4, "ftypavif"sv},
    Signature{"", 0, "\x76\x2f\x31\x01"sv},
    Signature{"", 0, "qoif"sv},
    Signature{"", 0, "P1"sv},
    Signature{"", 0, "P2"sv},
    Signature{"", 0, "P3"sv},
    Signature{"", 0, "P4"sv},
    Signature{"", 0, "P5"sv},
    Signature{"", 0, "P6"sv},
    Signature{"", 0, "P7"sv},
    Signature{"", 0, "farbfeld"sv},
};

bool is_webp(std::string_view b) { return b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP"; }

// The accepted MIME type, "" for a recognised format that is not accepted, none when nothing matches.
std::optional<std::string_view> sniff(std::string_view b) {
  for (std::size_t i = 0; i < kSignatures.size(); ++i) {
    const Signature& s = kSignatures[i];
    // WebP sits between GIF and TIFF in the table.
    if (i == 4 && is_webp(b)) return "image/webp"sv;
    if (b.size() >= s.offset + s.bytes.size() && b.substr(s.offset, s.bytes.size()) == s.bytes) return s.mime;
  }
  return std::nullopt;
}

const unsigned char* bytes_of(std::string_view b) { return reinterpret_cast<const unsigned char*>(b.data()); }

bool read_header(std::string_view b, bool webp, int& w, int& h) {
  if (webp) return WebPGetInfo(bytes_of(b), b.size(), &w, &h) != 0 && w > 0 && h > 0;
  int comp = 0;
  if (b.size() > static_cast<std::size_t>(INT32_MAX)) return false;
  return stbi_info_from_memory(bytes_of(b), static_cast<int>(b.size()), &w, &h, &comp) != 0 && w > 0 && h > 0;
}

struct Rgb {
  int w = 0;
  int h = 0;
  std::vector<unsigned char> pixels;
};

std::optional<Rgb> decode(std::string_view b, bool webp) {
  Rgb out;
  if (webp) {
    std::unique_ptr<uint8_t, void (*)(void*)> px(WebPDecodeRGB(bytes_of(b), b.size(), &out.w, &out.h), WebPFree);
    if (!px) return std::nullopt;
    out.pixels.assign(px.get(), px.get() + std::size_t(out.w) * std::size_t(out.h) * 3);
    return out;
  }
  int comp = 0;
  std::unique_ptr<unsigned char, void (*)(void*)> px(
      stbi_load_from_memory(bytes_of(b), static_cast<int>(b.size()), &out.w, &out.h, &comp, 3), stbi_image_free);
  if (!px) return std::nullopt;
  out.pixels.assign(px.get(), px.get() + std::size_t(out.w) * std::size_t(out.h) * 3);
  return out;
}

std::optional<std::string> encode_jpeg(const Rgb& image, int quality) {
  std::string out;
  auto sink = [](void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
  };
  if (stbi_write_jpg_to_func(sink, &out, image.w, image.h, 3, image.pixels.data(), quality) == 0) return std::nullopt;
  return out;
}

// The largest size within 4/5 of each side that keeps the aspect ratio.
Rgb shrink(const Rgb& image) {
  const double box_w = std::floor(4.0 * image.w / 5.0), box_h = std::floor(4.0 * image.h / 5.0);
  const double scale = std::min(box_w / image.w, box_h / image.h);
  Rgb out;
  out.w = std::max(1, static_cast<int>(std::lround(image.w * scale)));
  out.h = std::max(1, static_cast<int>(std::lround(image.h * scale)));
  out.pixels.resize(std::size_t(out.w) * std::size_t(out.h) * 3);
  stbir_resize_uint8_generic(image.pixels.data(), image.w, image.h, 0, out.pixels.data(), out.w, out.h, 0, 3,
                             STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_TRIANGLE,
                             STBIR_COLORSPACE_LINEAR, nullptr);
  return out;
}

std::optional<std::string> shrink_to_request_size(Rgb image) {
  for (int round = 0; round < 12; ++round) {
    for (int quality : {85, 72, 60, 48}) {
      auto jpeg = encode_jpeg(image, quality);
      if (jpeg && jpeg->size() <= kMaxImageRequestBytes) return jpeg;
    }
    if (image.w < 65 || image.h < 65) return std::nullopt;
    image = shrink(image);
  }
  return std::nullopt;
}

transcript::ImagePart image_part(std::string mime, std::string_view bytes) {
  return transcript::ImagePart{std::move(mime), transcript::image_source::Base64{common::base64_encode(bytes)}};
}

constexpr std::string_view kReadFailurePrefix = "[image unavailable: stored object could not be read: ";

}  // namespace

context::PreparedImage prepare_image(OpenedObject object, std::string_view declared_mime) {
  if (object.size == 0) return std::string("[image unavailable: the stored file is empty]");
  if (object.size > kMaxImageReadBytes)
    return fmt::format("[image persisted but omitted: {} bytes exceeds the image processing limit]", object.size);
  auto read = read_object_bytes(object);
  object.reader.reset();
  if (!read) return fmt::format("{}{}]", kReadFailurePrefix, read.error().message());
  const std::string& bytes = *read;

  auto format = sniff(bytes);
  if (!format) return std::string("[image omitted: stored bytes are not a recognized image]");
  if (format->empty()) return std::string("[image omitted: decoded format is not supported]");
  if (*format != declared_mime)
    return fmt::format("[image omitted: declared MIME {} does not match stored {} data]", declared_mime, *format);
  const bool webp = *format == "image/webp";
  int w = 0, h = 0;
  if (!read_header(bytes, webp, w, h)) return std::string("[image omitted: image header is corrupt]");
  if (std::uint64_t(w) * std::uint64_t(h) > kMaxImagePixels)
    return fmt::format("[image persisted but omitted: {}\u00d7{} pixels exceeds the decoder limit]", w, h);
  if (bytes.size() <= kMaxImageRequestBytes) return image_part(std::string(declared_mime), bytes);

  auto decoded = decode(bytes, webp);
  if (!decoded) return std::string("[image omitted: image data is corrupt]");
  auto jpeg = shrink_to_request_size(std::move(*decoded));
  if (!jpeg) return std::string("[image persisted but omitted: a request-sized representation could not be produced]");
  return image_part("image/jpeg", *jpeg);
}

transcript::ContentPart to_content_part(PreparedImage image) {
  if (auto* text = std::get_if<std::string>(&image)) return transcript::TextPart{std::move(*text)};
  return std::get<transcript::ImagePart>(std::move(image));
}

bool is_read_failure(const context::PreparedImage& image) {
  const auto* text = std::get_if<std::string>(&image);
  return text && text->starts_with(kReadFailurePrefix);
}

namespace {
std::size_t weight(const context::PreparedImage& image) {
  if (const auto* text = std::get_if<std::string>(&image)) return text->size();
  const auto& part = std::get<transcript::ImagePart>(image);
  const auto* b64 = std::get_if<transcript::image_source::Base64>(&part.source);
  return part.mime_type.size() + (b64 ? b64->data.size() : 0);
}
}  // namespace

std::optional<context::PreparedImage> ImageCache::find(const std::string& object_id, std::string_view mime) const {
  std::lock_guard lock(mutex_);
  auto it = items_.find(Key{object_id, std::string(mime)});
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

void ImageCache::insert(const std::string& object_id, std::string_view mime, const context::PreparedImage& image) {
  const std::size_t size = weight(image);
  if (size > max_bytes_) return;
  std::lock_guard lock(mutex_);
  Key key{object_id, std::string(mime)};
  if (!items_.emplace(key, image).second) return;
  order_.push_back(std::move(key));
  bytes_ += size;
  while (bytes_ > max_bytes_ && !order_.empty()) {
    auto oldest = items_.find(order_.front());
    bytes_ -= weight(oldest->second);
    items_.erase(oldest);
    order_.pop_front();
  }
}

}  // namespace vantro::context
