// Reading stored objects for the front end: a streamed line window and a capped whole-object preview.
#include "vantro/engine/object_service.hpp"

#include <fmt/format.h>

#include <array>
#include <cstring>
#include <limits>

#include "vantro/common/base64.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/objects/object_error.hpp"
#include "vantro/objects/object_id.hpp"
#include "vantro/objects/object_store.hpp"

namespace vantro::engine {
namespace {

using transcript::ApiError;
using Unexpected = std::unexpected<ApiError>;

struct Located {
  objects::ObjectId id;
  std::uint64_t size = 0;
};

// The id parsed and the object's size; a well-formed id that is not stored is not found, not internal.
Reply<Located> locate(const objects::ObjectStore& store, const std::string& text) {
  auto id = objects::ObjectId::from_str(text);
  if (!id)
    return Unexpected(
        ApiError::invalid_argument("object_id_invalid", "不是对象 id：" + text).with_detail("object_id", text));
  auto size = store.size(*id);
  if (!size) {
    auto exists = store.exists(*id);
    if (exists && !*exists) return Unexpected(ApiError::not_found("object", text));
    return Unexpected(ApiError::internal(size.error()));
  }
  return Located{std::move(*id), *size};
}

struct Window {
  std::string bytes;
  std::uint64_t last = 0;
  std::uint64_t total = 0;
};

// Lines `start`..`last` (1-based, line feeds kept), reading to the end so that every line is counted.
std::expected<Window, objects::ObjectError> read_window(objects::ObjectReader& reader, std::uint64_t start,
                                                        std::uint64_t last) {
  Window out;
  out.last = start - 1;
  std::array<char, 8192> buf{};
  std::uint64_t line = 1;
  bool open_line = false;  // bytes of the current line have been seen
  while (true) {
    auto n = reader.read(buf);
    if (!n) return std::unexpected(std::move(n.error()));
    if (*n == 0) break;
    for (std::size_t i = 0; i < *n;) {
      const auto* nl = static_cast<const char*>(std::memchr(buf.data() + i, '\n', *n - i));
      const std::size_t end = nl ? static_cast<std::size_t>(nl - buf.data()) + 1 : *n;
      if (line >= start && line <= last) {
        out.bytes.append(buf.data() + i, end - i);
        out.last = line;
      }
      open_line = nl == nullptr;
      if (nl) ++line;
      i = end;
    }
  }
  out.total = open_line ? line : line - 1;
  return out;
}

}  // namespace

Reply<api::ObjectText> ObjectService::object_read(const api::ObjectReadReq& req) {
  auto found = locate(*store_, req.object);
  if (!found) return Unexpected(std::move(found.error()));
  const std::uint64_t start = req.start_line.value_or(0) == 0 ? 1 : *req.start_line;
  if (req.end_line && *req.end_line < start)
    return Unexpected(
        ApiError::invalid_argument("object_line_range_invalid",
                                   fmt::format("end_line ({}) 小于 start_line ({})", *req.end_line, start))
            .with_detail_number("start_line", start)
            .with_detail_number("end_line", *req.end_line));
  std::uint64_t last = start > std::numeric_limits<std::uint64_t>::max() - (kObjectReadMaxLines - 1)
                           ? std::numeric_limits<std::uint64_t>::max()
                           : start + (kObjectReadMaxLines - 1);
  if (req.end_line && *req.end_line <= last) last = *req.end_line;

  auto reader = store_->open(found->id);
  if (!reader) return Unexpected(ApiError::internal(reader.error()));
  auto window = read_window(**reader, start, last);
  if (!window) return Unexpected(ApiError::internal(window.error()));
  api::ObjectText out{.text = std::nullopt,
                      .start_line = start,
                      .end_line = window->last,
                      .total_lines = window->total,
                      .total_bytes = found->size};
  if (!common::first_invalid_utf8(window->bytes)) out.text = std::move(window->bytes);
  return out;
}

Reply<api::ObjectData> ObjectService::object_data(const api::ObjectDataReq& req) {
  auto found = locate(*store_, req.object);
  if (!found) return Unexpected(std::move(found.error()));
  if (found->size > kObjectPreviewMaxBytes)
    return Unexpected(ApiError::invalid_argument(
                          "object_preview_too_large",
                          fmt::format("对象有 {} 字节，超过 {} 字节的预览上限", found->size, kObjectPreviewMaxBytes))
                          .with_detail_number("total_bytes", found->size)
                          .with_detail_number("max_bytes", kObjectPreviewMaxBytes));
  auto reader = store_->open(found->id);
  if (!reader) return Unexpected(ApiError::internal(reader.error()));
  std::string bytes;
  bytes.reserve(found->size);
  std::array<char, 65536> buf{};
  while (true) {
    auto n = (*reader)->read(buf);
    if (!n) return Unexpected(ApiError::internal(n.error()));
    if (*n == 0) break;
    // The object may not grow past the preview cap while it is read.
    if (bytes.size() + *n > kObjectPreviewMaxBytes)
      return Unexpected(ApiError::invalid_argument(
          "object_preview_too_large",
          fmt::format("对象有 {} 字节，超过 {} 字节的预览上限", bytes.size() + *n, kObjectPreviewMaxBytes)));
    bytes.append(buf.data(), *n);
  }
  return api::ObjectData{.base64 = common::base64_encode(bytes), .total_bytes = found->size};
}

}  // namespace vantro::engine
