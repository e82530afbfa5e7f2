// Sixteen positions at a time: a candidate needs two of the needle's rarer bytes at the right distance (a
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

std::size_t commonness(unsigned char c) {
  std::size_t at = kCommonBytes.find(static_cast<char>(c));
  return at == std::string_view::npos ? kCommonBytes.size() : at;
}

// The two positions of the needle whose bytes are the rarest: the fewer places they both fit, the fewer
// candidates to compare.
std::pair<std::size_t, std::size_t> rare_positions(std::string_view needle) {
  std::size_t a = 0, b = needle.size() - 1;
  for (std::size_t i = 0; i < needle.size(); ++i) {
    if (commonness(static_cast<unsigned char>(needle[i])) > commonness(static_cast<unsigned char>(needle[a]))) a = i;
  }
  b = a == 0 ? needle.size() - 1 : 0;
  for (std::size_t i = 0; i < needle.size(); ++i) {
    if (i != a && commonness(static_cast<unsigned char>(needle[i])) > commonness(static_cast<unsigned char>(needle[b])))
      b = i;
  }
  return std::minmax(a, b);
}

}  // namespace

std::size_t find_folded(std::string_view text, std::string_view needle) {
  const std::size_t n = needle.size();
  if (n == 0 || n > text.size()) return std::string_view::npos;
  const std::size_t last_start = text.size() - n;
  std::size_t i = 0;
#if defined(__SSE2__)
  auto [first_at, last_at] = rare_positions(needle);
  auto first = static_cast<unsigned char>(needle[first_at]), last = static_cast<unsigned char>(needle[last_at]);
  const __m128i first_v = _mm_set1_epi8(static_cast<char>(first));
  const __m128i last_v = _mm_set1_epi8(static_cast<char>(last));
  const __m128i first_fold = _mm_set1_epi8(is_lower_letter(first) ? 0x20 : 0);
  const __m128i last_fold = _mm_set1_epi8(is_lower_letter(last) ? 0x20 : 0);
  // Sixteen starts from i: the loads reach at most i + 15 + n - 1.
  for (; i + 16 <= last_start + 1; i += 16) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i + first_at));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i + last_at));
    __m128i hit = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(a, first_fold), first_v),
                                _mm_cmpeq_epi8(_mm_or_si128(b, last_fold), last_v));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
    while (mask != 0) {
      auto bit = static_cast<std::size_t>(__builtin_ctz(mask));
      if (equal_folded(text.data() + i + bit, needle)) return i + bit;
      mask &= mask - 1;
    }
  }
#endif
  for (; i <= last_start; ++i) {
    if (equal_folded(text.data() + i, needle)) return i;
  }
  return std::string_view::npos;
}

}  // namespace vantro::code_grep::detail
