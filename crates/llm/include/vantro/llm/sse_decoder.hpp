#pragma once
// The line and field decoder of server-sent events, apart from any body stream.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

}  // namespace vantro::llm
