#pragma once
// Splits streamed answer text at <think>/</think> into reasoning and visible text.

#include <string>
#include <string_view>
#include <vector>

namespace vantro::llm {

struct ThinkSegment {
  bool reasoning = false;
  std::string text;
  bool operator==(const ThinkSegment&) const = default;
};

class ThinkTagSplitter {
 public:
  std::vector<ThinkSegment> push(std::string_view delta);
  std::vector<ThinkSegment> finish();
  bool in_think() const noexcept { return in_think_; }
  std::size_t held_bytes() const noexcept { return buffer_.size(); }

 private:
  std::string buffer_;
  bool in_think_ = false;
};

}  // namespace vantro::llm
