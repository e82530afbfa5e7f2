#pragma once
// Substring search, ASCII letters compared without regard to case or exactly: the literal prefilter of the
// line searcher, which looks for the lower-case strings every match must contain, and its plain literals.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vantro::code_grep::detail {

class FoldedFinder {
 public:
  // `needles`: not empty, none empty, their ASCII letters in lower case when `fold`.
  explicit FoldedFinder(std::vector<std::string> needles, bool fold = true);

  // Offset of the first place in `text` where one of the needles starts; npos if none. When folding, an
  // ASCII letter of `text` matches either case of itself, every other byte only itself.
  std::size_t find(std::string_view text) const;

 private:
  // Past this many needles each position is probed byte by byte.
  static constexpr std::size_t kMaxProbed = 8;
  struct Needle {
    std::string text;
    // Two positions holding the needle's rarer bytes, which candidates are picked by, the bytes there and
    // 0x20 for a letter (set in the text's byte before comparing, which folds exactly the letter's cases).
    std::size_t first_at;
    std::size_t second_at;
    char first;
    char second;
    char first_fold;
    char second_fold;
  };
  bool needle_at(const Needle& needle, std::string_view text, std::size_t at) const;
  bool found_at(std::string_view text, std::size_t at) const;
  std::size_t first_verified(std::string_view text, std::size_t i, const unsigned* masks, unsigned candidates) const;
  std::size_t probe_sse2(std::string_view text, std::size_t& found) const;
  std::size_t probe_avx2(std::string_view text, std::size_t& found) const;
  template <bool Fold>
  std::size_t probe_avx2_for(std::string_view text, std::size_t& found) const;
  template <std::size_t N, bool Fold>
  std::size_t probe_avx2_n(std::string_view text, std::size_t& found) const;
  std::vector<Needle> needles_;
  std::size_t longest_ = 0;
  bool fold_;
};

}  // namespace vantro::code_grep::detail
