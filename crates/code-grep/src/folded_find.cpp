// Sixteen or thirty-two positions at a time: a candidate needs two of a needle's rarer bytes at the right
// distance (a letter compared with 0x20 set, which folds exactly its two cases), then the whole needle is
// compared.
#include "folded_find.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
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

FoldedFinder::FoldedFinder(std::vector<std::string> needles, bool fold) : fold_(fold) {
  for (auto& text : needles) {
    auto [first_at, second_at] = rare_positions(text);
    auto first = static_cast<unsigned char>(text[first_at]), second = static_cast<unsigned char>(text[second_at]);
    longest_ = std::max(longest_, text.size());
    needles_.push_back({std::move(text), first_at, second_at, static_cast<char>(first), static_cast<char>(second),
                        static_cast<char>(fold && is_lower_letter(first) ? 0x20 : 0),
                        static_cast<char>(fold && is_lower_letter(second) ? 0x20 : 0)});
  }
}

std::size_t FoldedFinder::find(std::string_view text) const {
  std::size_t i = 0;
#if defined(__x86_64__)
  if (needles_.size() <= kMaxProbed) {
    std::size_t found = std::string_view::npos;
    static const bool avx2 = __builtin_cpu_supports("avx2");
    i = avx2 ? probe_avx2(text, found) : probe_sse2(text, found);
    if (found != std::string_view::npos) return found;
  }
#endif
  for (; i < text.size(); ++i) {
    if (found_at(text, i)) return i;
  }
  return std::string_view::npos;
}

bool FoldedFinder::found_at(std::string_view text, std::size_t at) const {
  for (const auto& needle : needles_) {
    if (at + needle.text.size() > text.size()) continue;
    if (fold_ ? equal_folded(text.data() + at, needle.text)
              : std::memcmp(text.data() + at, needle.text.data(), needle.text.size()) == 0)
      return true;
  }
  return false;
}

#if defined(__x86_64__)
// The two probe loops differ only in their width. Each returns where it stopped; the positions before hold
// no needle, and `found` is set when one starts there.
std::size_t FoldedFinder::probe_sse2(std::string_view text, std::size_t& found) const {
  std::size_t i = 0;
  for (; i + 15 + longest_ <= text.size(); i += 16) {
    unsigned mask = 0;
    for (const auto& n : needles_) {
      __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i + n.first_at));
      __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i + n.second_at));
      __m128i hit =
          _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(a, _mm_set1_epi8(n.first_fold)), _mm_set1_epi8(n.first)),
                        _mm_cmpeq_epi8(_mm_or_si128(b, _mm_set1_epi8(n.second_fold)), _mm_set1_epi8(n.second)));
      mask |= static_cast<unsigned>(_mm_movemask_epi8(hit));
    }
    for (; mask != 0; mask &= mask - 1) {
      std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask));
      if (found_at(text, at)) {
        found = at;
        return i;
      }
    }
  }
  return i;
}

__attribute__((target("avx2"))) std::size_t FoldedFinder::probe_avx2(std::string_view text, std::size_t& found) const {
  std::size_t i = 0;
  for (; i + 31 + longest_ <= text.size(); i += 32) {
    unsigned mask = 0;
    for (const auto& n : needles_) {
      __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text.data() + i + n.first_at));
      __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text.data() + i + n.second_at));
      __m256i hit = _mm256_and_si256(
          _mm256_cmpeq_epi8(_mm256_or_si256(a, _mm256_set1_epi8(n.first_fold)), _mm256_set1_epi8(n.first)),
          _mm256_cmpeq_epi8(_mm256_or_si256(b, _mm256_set1_epi8(n.second_fold)), _mm256_set1_epi8(n.second)));
      mask |= static_cast<unsigned>(_mm256_movemask_epi8(hit));
    }
    for (; mask != 0; mask &= mask - 1) {
      std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask));
      if (found_at(text, at)) {
        found = at;
        return i;
      }
    }
  }
  return i;
}
#endif

}  // namespace vantro::code_grep::detail
