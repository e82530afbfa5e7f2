#pragma once
// The memory a reader may fill with one table, whatever the file's size or shape: every byte it keeps is
// charged while it reads, so a few kilobytes that would expand to gigabytes are refused on the way.

#include <algorithm>
#include <cstdint>
#include <string>

#include "vantro/data_analysis/cell.hpp"

namespace vantro::data_analysis {

inline constexpr std::uint64_t kReadBudgetBytes = 256ULL << 20;

// The heap bytes a text keeps beyond its own record (short texts live inside it).
inline std::uint64_t text_heap_bytes(const std::string& text) {
  return text.capacity() > 15 ? static_cast<std::uint64_t>(text.capacity()) + 1 : 0;
}

class MemoryBudget {
 public:
  explicit MemoryBudget(std::uint64_t limit = kReadBudgetBytes) : limit_(limit) {}

  // False once the bytes kept so far pass the limit.
  [[nodiscard]] bool charge(std::uint64_t bytes) {
    used_ = bytes > limit_ - std::min(used_, limit_) ? limit_ + 1 : used_ + bytes;
    return used_ <= limit_;
  }
  std::uint64_t limit() const { return limit_; }
  std::uint64_t used() const { return used_; }

  // The refusal, naming the limit, for `what` (e.g. "the sheet").
  std::string refusal(const std::string& what) const {
    return "reading " + what + " needs more than " + std::to_string(limit_ >> 20) +
           " MiB of memory (the per-call limit)";
  }

 private:
  std::uint64_t limit_;
  std::uint64_t used_ = 0;
};

}  // namespace vantro::data_analysis
