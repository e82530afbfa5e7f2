#pragma once
// A body stream over chunks held in memory, for decoder tests that need exact chunk boundaries.

#include <deque>
#include <string>

#include "vantro/llm/transport.hpp"

namespace vantro::llm::testing {

class MemoryBody final : public ByteStream {
 public:
  explicit MemoryBody(std::deque<std::string> chunks, std::optional<LlmError> fail_at_end = std::nullopt)
      : chunks_(std::move(chunks)), fail_(std::move(fail_at_end)) {}

  static ByteStreamPtr whole(std::string text) {
    return std::make_unique<MemoryBody>(std::deque<std::string>{std::move(text)});
  }
  static ByteStreamPtr bytewise(const std::string& text) {
    std::deque<std::string> chunks;
    for (char c : text) chunks.emplace_back(1, c);
    return std::make_unique<MemoryBody>(std::move(chunks));
  }

  std::optional<std::expected<std::string, LlmError>> next() override {
    if (!chunks_.empty()) {
      std::string chunk = std::move(chunks_.front());
      chunks_.pop_front();
      return chunk;
    }
    if (fail_) {
      LlmError e = std::move(*fail_);
      fail_.reset();
      return std::unexpected(std::move(e));
    }
    return std::nullopt;
  }

 private:
  std::deque<std::string> chunks_;
  std::optional<LlmError> fail_;
};

}  // namespace vantro::llm::testing
