// The incremental decoder of event-stream frames.

#include "vantro/llm/bedrock/eventstream.hpp"

#include <zlib.h>

#include <array>
#include <cstdint>
#include <optional>

#include <fmt/format.h>

#include "vantro/common/utf8.hpp"
#include "../limits.hpp"

namespace vantro::llm::bedrock {
namespace {

constexpr std::size_t kPrelude = 12;
constexpr std::size_t kStringType = 7;
// Value sizes of the fixed-size header types 0 to 9; 6 and 7 carry a 2-byte length instead.
constexpr std::array<std::size_t, 10> kFixedSize = {0, 0, 1, 2, 4, 8, 0, 0, 8, 16};

std::uint32_t read_u32(std::string_view bytes, std::size_t at) {
  std::uint32_t out = 0;
  for (std::size_t i = 0; i < 4; ++i) out = (out << 8) | static_cast<unsigned char>(bytes[at + i]);
  return out;
}

std::size_t read_u16(std::string_view bytes, std::size_t at) {
  return (static_cast<std::size_t>(static_cast<unsigned char>(bytes[at])) << 8) |
         static_cast<unsigned char>(bytes[at + 1]);
}

std::uint32_t crc32_of(std::string_view bytes) {
  return static_cast<std::uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

LlmError frame_error(std::string message) { return LlmError::server(std::move(message)); }

// Parses the headers block; the error text on failure.
std::optional<std::string> parse_headers(std::string_view block, EventStreamMessage& message) {
  std::size_t at = 0;
  while (at < block.size()) {
    const std::size_t name_length = static_cast<unsigned char>(block[at]);
    if (block.size() - at < name_length + 2) return "truncated eventstream header";
    std::string name = common::utf8_lossy(block.substr(at + 1, name_length));
    const std::size_t type = static_cast<unsigned char>(block[at + 1 + name_length]);
    if (type >= kFixedSize.size()) return fmt::format("unknown eventstream header value type {}", type);
    at += name_length + 2;
    const std::size_t left = block.size() - at;
    std::size_t size = kFixedSize[type];
    std::size_t skip = 0;
    if (type == 6 || type == kStringType) {
      if (left < 2 || left < read_u16(block, at) + 2) return "truncated eventstream header value";
      size = read_u16(block, at);
      skip = 2;
    } else if (left < size) {
      return "truncated eventstream header value";
    }
    if (type == kStringType) {
      message.headers.emplace_back(std::move(name), common::utf8_lossy(block.substr(at + skip, size)));
    }
    at += skip + size;
  }
  return std::nullopt;
}

}  // namespace

const std::string* EventStreamMessage::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (key == name) return &value;
  return nullptr;
}

bool EventStreamMessage::is_exception() const {
  const std::string* type = header(":message-type");
  return (type && *type == "exception") || header(":exception-type") != nullptr;
}

std::expected<std::vector<EventStreamMessage>, LlmError> EventStreamDecoder::push(std::string_view chunk) {
  // Consumed bytes are dropped only once they outweigh what is held, so each byte moves a bounded
  // number of times.
  if (start_ > 0 && start_ >= buffer_.size() - start_) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  buffer_.append(chunk);
  std::vector<EventStreamMessage> out;
  while (buffer_.size() - start_ >= kPrelude) {
    const std::string_view held = std::string_view(buffer_).substr(start_);
    const std::uint32_t total = read_u32(held, 0);
    const std::uint32_t headers = read_u32(held, 4);
    if (total > kMaxEventFrameBytes || total < 16 || headers > total - 16) {
      return std::unexpected(
          frame_error(fmt::format("malformed eventstream prelude (total={}, headers={})", total, headers)));
    }
    if (crc32_of(held.substr(0, 8)) != read_u32(held, 8)) {
      return std::unexpected(frame_error("eventstream prelude checksum mismatch"));
    }
    if (held.size() < total) break;
    const std::string_view frame = held.substr(0, total);
    if (crc32_of(frame.substr(0, total - 4)) != read_u32(frame, total - 4)) {
      return std::unexpected(frame_error("eventstream message checksum mismatch"));
    }
    EventStreamMessage message;
    if (auto error = parse_headers(frame.substr(kPrelude, headers), message)) {
      return std::unexpected(frame_error(std::move(*error)));
    }
    message.payload = std::string(frame.substr(kPrelude + headers, total - 16 - headers));
    out.push_back(std::move(message));
    start_ += total;
  }
  return out;
}

}  // namespace vantro::llm::bedrock
