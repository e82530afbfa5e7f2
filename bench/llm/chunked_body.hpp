#pragma once
// A response body served from memory in the pieces libcurl hands over, so that only decoding is
// measured.

#include <algorithm>
#include <string>

#include "vantro/llm/transport.hpp"

namespace vantro::bench {

class ChunkedBody final : public llm::ByteStream {
 public:
  static constexpr std::size_t kChunk = 16 * 1024;  // what libcurl hands over per read

  explicit ChunkedBody(const std::string& text) : text_(text) {}
  std::optional<std::expected<std::string, llm::LlmError>> next() override {
    if (pos_ >= text_.size()) return std::nullopt;
    const std::size_t n = std::min(kChunk, text_.size() - pos_);
    std::string chunk(text_.data() + pos_, n);
    pos_ += n;
    return chunk;
  }

 private:
  const std::string& text_;
  std::size_t pos_ = 0;
};

}  // namespace vantro::bench
