#pragma once
// Images for a model request: the stored bytes of one image become an image part of at most
// 7,864,320 bytes (re-encoded as JPEG and shrunk when larger), or a bracketed placeholder text that
// tells the model why the image is missing. Never fails otherwise.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "vantro/transcript/content_part.hpp"
#include "vantro/context/limits.hpp"
#include "vantro/context/sources.hpp"

namespace vantro::context {

// An image part (base64 source), or the placeholder text that stands in for it.
using PreparedImage = std::variant<transcript::ImagePart, std::string>;

// `declared_mime` is what the caller expects: the normalised type of a tool file, or the type that a
// user file's extension names. Consumes the object on every path.
context::PreparedImage prepare_image(OpenedObject object, std::string_view declared_mime);

// As a content part: the image, or a text part holding the placeholder.
transcript::ContentPart to_content_part(PreparedImage image);

// Prepared images of stored objects by (object id, declared MIME type). Stored objects never change,
// so a result stays right; results of failed reads are not kept, since those may pass on a retry.
// Bounded by the bytes it holds, oldest out first. Shared between threads.
class ImageCache {
 public:
  explicit ImageCache(std::size_t max_bytes = 256u << 20) : max_bytes_(max_bytes) {}

  std::optional<context::PreparedImage> find(const std::string& object_id, std::string_view mime) const;
  void insert(const std::string& object_id, std::string_view mime, const context::PreparedImage& image);

 private:
  using Key = std::pair<std::string, std::string>;
  mutable std::mutex mutex_;
  std::map<Key, context::PreparedImage> items_;
  std::deque<Key> order_;
  std::size_t bytes_ = 0;
  std::size_t max_bytes_;
};

// True for the placeholder of a failed read, which is not worth caching.
bool is_read_failure(const context::PreparedImage& image);

}  // namespace vantro::context
