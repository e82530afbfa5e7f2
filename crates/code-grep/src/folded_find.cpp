// Sixteen positions at a time: a candidate needs two of a needle's rarer bytes at the right distance (a
// letter compared with 0x20 set, which folds exactly its two cases), then the whole needle is compared.
#include "folded_find.hpp"

#include <algorithm>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vantro::code_grep::detail {
namespace {

bool is_lower_letter(unsigned char c) { return c >= 'a' && c <= 'z'; }

unsigned char fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c | 0x20) : c; }

bool equal_folded(const char* text, std::string_view needle) {
  for (std::size_t i = 0; i < needle.size(); ++i) {
    if (fold(static_cast<unsigned char>(text[i])) != static_cast<unsigned char>(needle[i])) return false;
  }
  return true;
}

// How common a byte is in source text, most common first; bytes not listed are rarer than all of these.
constexpr std::string_view kCommonBytes = " etr_ianoscl\ndupfm();,hb\tgx*>-=.vkwy01\"2/#{}[]:&!|<'+";

std::size_t commonness(char c) {
  std::size_t at = kCommonBytes.find(c);
  return at == std::string_view::npos ? kCommonBytes.size() : at;
}

std::pair<std::size_t, std::size_t> rare_positions(std::string_view needle) {
  std::size_t a = 0;
  for (std::size_t i = 0; i < needle.size(); ++i) {
    if (commonness(needle[i]) > commonness(needle[a])) a = i;
  }
  std::size_t b = a == 0 ? needle.size() - 1 : 0;
  for (std::size_t i = 0; i < needle.size(); ++i) {
    if (i != a && commonness(needle[i]) > commonness(needle[b])) b = i;
  }
  return std::minmax(a, b);
}

}  // namespace

FoldedFinder::FoldedFinder(std::vector<std::string> needles) {
  for (auto& text : needles) {
    auto [first, second] = rare_positions(text);
    longest_ = std::max(longest_, text.size());
    needles_.push_back({std::move(text), first, second});
  }
}

std::size_t FoldedFinder::find(std::string_view text) const {
  auto found_at = [&](std::size_t at) {
    for (const auto& needle : needles_) {
      if (at + needle.text.size() <= text.size() && equal_folded(text.data() + at, needle.text)) return true;
    }
    return false;
  };
  std::size_t i = 0;
#if defined(__SSE2__)
  struct Probe {
    std::size_t first_at, second_at;
    __m128i first, second, first_fold, second_fold;
  };
  auto probe = [](const Needle& n) {
    auto a = static_cast<unsigned char>(n.text[n.first_at]), b = static_cast<unsigned char>(n.text[n.second_at]);
    return Probe{n.first_at,
                 n.second_at,
                 _mm_set1_epi8(static_cast<char>(a)),
                 _mm_set1_epi8(static_cast<char>(b)),
                 _mm_set1_epi8(is_lower_letter(a) ? 0x20 : 0),
                 _mm_set1_epi8(is_lower_letter(b) ? 0x20 : 0)};
  };
  constexpr std::size_t kMaxProbes = 8;
  Probe probes[kMaxProbes];
  std::size_t count = std::min(needles_.size(), kMaxProbes);
  for (std::size_t k = 0; k < count; ++k) probes[k] = probe(needles_[k]);
  // Sixteen starts from i: the loads reach at most i + 15 + longest - 1.
  if (count == needles_.size()) {
    for (; i + 15 + longest_ <= text.size(); i += 16) {
      unsigned mask = 0;
      for (std::size_t k = 0; k < count; ++k) {
        const Probe& p = probes[k];
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i + p.first_at));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i + p.second_at));
        __m128i hit = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(a, p.first_fold), p.first),
                                    _mm_cmpeq_epi8(_mm_or_si128(b, p.second_fold), p.second));
        mask |= static_cast<unsigned>(_mm_movemask_epi8(hit));
      }
      while (mask != 0) {
        auto bit = static_cast<std::size_t>(__builtin_ctz(mask));
        if (found_at(i + bit)) return i + bit;
        mask &= mask - 1;
      }
    }
  }
#endif
  for (; i < text.size(); ++i) {
    if (found_at(i)) return i;
  }
  return std::string_view::npos;
}

}  // namespace vantro::code_grep::detail
