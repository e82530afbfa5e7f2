#pragma once
// The prefilter of patterns read into required windows: positions where a window's two rarest classes sit
// at their distance, found 32 (or 16) positions at a time, then the whole window checked byte by byte.

#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

#include "required_windows.hpp"

namespace vantro::code_grep::detail {

class WindowFinder {
 public:
  // `windows`: not empty, none empty.
  explicit WindowFinder(const std::vector<Window>& windows);

  // Offset of the first place in `text` where one of the windows starts; npos if none.
  std::size_t find(std::string_view text) const;
  // The estimated chance that a position of text is a candidate: above a few in a thousand the automaton's
  // one pass costs less.
  double chance() const { return chance_; }

 private:
  // A probed set as byte ranges (lo, lo + span); unused ones repeat the first.
  struct Ranges {
    std::array<unsigned char, 3> lo{};
    std::array<unsigned char, 3> span{};
  };
  struct Probe {
    Window window;
    std::size_t first_at;
    std::size_t second_at;
    Ranges first;
    Ranges second;
  };
  static Ranges ranges_of(const ByteSet& set);
  bool found_at(std::string_view text, std::size_t at) const;
  std::size_t probe_sse2(std::string_view text, std::size_t& found) const;
  std::size_t probe_avx2(std::string_view text, std::size_t& found) const;
  std::vector<Probe> probes_;
  std::size_t longest_ = 0;
  double chance_ = 0;
};

}  // namespace vantro::code_grep::detail
