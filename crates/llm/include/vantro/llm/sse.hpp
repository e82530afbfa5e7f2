#pragma once
// Reads a response body as server-sent events.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantro/common/sse_decoder.hpp"
#include "vantro/llm/error.hpp"
#include "vantro/llm/transport.hpp"

namespace vantro::llm {

using common::SseDecoder;
using common::SseEvent;
using common::SseLimits;

class SseStream {
 public:
  explicit SseStream(ByteStreamPtr body, SseLimits limits = {});
  // The next event, the next error (after which the stream is over) or the end.
  std::optional<std::expected<SseEvent, LlmError>> next();
  // Whether `next` answers without waiting for the body; takes in the chunks the body has at hand.
  bool at_hand();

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
