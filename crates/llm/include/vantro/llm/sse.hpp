#pragma once
// Reads a response body as server-sent events.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantro/llm/error.hpp"
#include "vantro/llm/transport.hpp"

namespace vantro::llm {

struct SseEvent {
  std::string data;
  std::optional<std::string> event;  // absent for "message" and for no type
  bool operator==(const SseEvent&) const = default;
};

struct SseLimits {
  std::size_t max_line = 32 * 1024 * 1024;
  std::size_t max_event = 32 * 1024 * 1024;
};

// The line and field decoder alone: bytes in, dispatched events out. Bytes must be valid UTF-8
// cut on character boundaries (the reader below checks that).
class SseDecoder {
 public:
  explicit SseDecoder(SseLimits limits = {}) : limits_(limits) {}
  // Appends every event completed by `bytes` to `out`. On a rejected line returns its description;
  // the decoder is then unusable.
  std::optional<std::string> feed(std::string_view bytes, std::vector<SseEvent>& out);

 private:
  std::optional<std::string> line(std::string_view text, std::vector<SseEvent>& out);

  SseLimits limits_;
  std::string partial_;
  std::string data_;
  std::string type_;
  bool started_ = false;
  bool skip_lf_ = false;
};

class SseStream {
 public:
  explicit SseStream(ByteStreamPtr body, SseLimits limits = {});
  // The next event, the next error (after which the stream is over) or the end.
  std::optional<std::expected<SseEvent, LlmError>> next();

 private:
  void take_chunk(std::string_view chunk);
  void feed_valid(std::string_view bytes);
  void end_of_body();

  ByteStreamPtr body_;
  SseDecoder decoder_;
  std::vector<SseEvent> ready_;
  std::size_t ready_pos_ = 0;
  std::string carry_;  // an incomplete UTF-8 character at the end of the last chunk
  std::size_t offset_ = 0;
  std::optional<std::size_t> bad_utf8_at_;
  std::optional<LlmError> error_;
  bool body_done_ = false;
  bool ended_ = false;
};

SseStream sse_events(ByteStreamPtr body, SseLimits limits = {});

}  // namespace vantro::llm
