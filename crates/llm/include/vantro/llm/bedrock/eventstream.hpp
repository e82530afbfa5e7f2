#pragma once
// The binary event-stream framing of a streamed Bedrock answer: frames of a 12-byte prelude (total
// length, headers length, prelude CRC32), typed headers, a payload and a message CRC32, all
// integers big-endian.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantro/llm/error.hpp"

namespace vantro::llm::bedrock {

struct EventStreamMessage {
  // The string-typed headers in wire order, duplicates kept, invalid UTF-8 replaced by U+FFFD;
  // headers of other types leave no entry.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string payload;

  // The first header of that name.
  const std::string* header(std::string_view name) const;
  // ":message-type" is "exception", or any ":exception-type" header is present.
  bool is_exception() const;
};

class EventStreamDecoder {
 public:
  // Appends the chunk and returns every frame it completed, in order. A prelude with impossible
  // lengths fails as soon as its 12 bytes are there; a prelude or message checksum that does not
  // match, a truncated header or an unknown header type fail the frame. Every failure is a
  // `Server` error, not retryable; the messages of the same call are then discarded and the
  // decoder must not be used again.
  [[nodiscard]] std::expected<std::vector<EventStreamMessage>, LlmError> push(std::string_view chunk);

  // Bytes of an incomplete frame are held.
  bool has_partial() const noexcept { return start_ < buffer_.size(); }

 private:
  std::string buffer_;
  std::size_t start_ = 0;  // consumed bytes at the front of the buffer
};

}  // namespace vantro::llm::bedrock
