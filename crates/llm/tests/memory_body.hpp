#pragma once
// A body stream over chunks held in memory, for decoder tests that need exact chunk boundaries.

#include <deque>
#include <string>

#include "vantro/llm/transport.hpp"

namespace vantro::llm::testing {

class MemoryBody final : public ByteStream {
 public:
  // `arrived`: every chunk is at hand, as if the whole body had come in.
  explicit MemoryBody(std::deque<std::string> chunks, std::optional<LlmError> fail_at_end = std::nullopt,
                      bool arrived = false)
      : chunks_(std::move(chunks)), fail_(std::move(fail_at_end)), arrived_(arrived) {}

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
  bool at_hand() override { return arrived_; }

 private:
  std::deque<std::string> chunks_;
  std::optional<LlmError> fail_;
  bool arrived_ = false;
};

}  // namespace vantro::llm::testing
