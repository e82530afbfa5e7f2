#pragma once
// The distinct values a profile counts: texts compared by their bytes, in an open-addressed table of
// hashes and indexes into one list of kept texts, so that looking a value up costs a hash and mostly one
// probe, and nothing is allocated for a value already kept. Beside it, the numbers whose text is known
// to be kept, so that a repeated number is not turned into text again.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "memory_budget.hpp"

namespace vantro::data_analysis {

class DistinctTexts {
 public:
  enum class Added : unsigned char { Present, Inserted, Full };

  // With a budget, the kept texts are charged to it, and a text it has no room for meets a full set.
  explicit DistinctTexts(std::size_t capacity, MemoryBudget* budget = nullptr) : capacity_(capacity), budget_(budget) {}

  // Keeps `text` unless it is kept already; a new text meets a full set as Full and is not kept.
  Added add(std::string_view text);
  std::size_t size() const { return texts_.size(); }

 private:
  struct Slot {
    std::uint64_t hash = 0;
    std::uint32_t index = 0;  // 1-based into texts_; 0 is a free slot
  };
  void grow();

  std::size_t capacity_;
  MemoryBudget* budget_;
  std::vector<std::string> texts_;
  std::vector<Slot> slots_;
};

// Numbers by their bits. A NaN is never kept (its payload does not decide its text), which frees one NaN
// pattern to mark a free slot.
class KnownNumbers {
 public:
  bool contains(double x) const;
  void insert(double x);

 private:
  static constexpr std::uint64_t kFree = 0x7FF8DEADBEEF0001ULL;
  std::size_t slot_of(std::uint64_t bits) const { return (bits * 0x9E3779B97F4A7C15ULL) >> shift_; }
  void grow();

  std::size_t size_ = 0;
  unsigned shift_ = 64;
  std::vector<std::uint64_t> slots_;
};

}  // namespace vantro::data_analysis
