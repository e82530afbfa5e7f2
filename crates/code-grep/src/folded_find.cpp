// Sixteen or thirty-two positions at a time: a candidate needs two of a needle's rarer bytes at the right
// distance (a letter compared with 0x20 set, which folds exactly its two cases), then the whole needle is
// compared.
#include "folded_find.hpp"

#include <algorithm>
#include <cstdint>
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

template <class Word>
Word word_at(const char* p) {
  Word w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Most needles are short: two overlapping words compare them without a call.
bool same_bytes(const char* text, std::string_view needle) {
  const std::size_t n = needle.size();
  const char* p = needle.data();
  if (n >= 8 && n <= 16) {
    return word_at<std::uint64_t>(text) == word_at<std::uint64_t>(p) &&
           word_at<std::uint64_t>(text + n - 8) == word_at<std::uint64_t>(p + n - 8);
  }
  if (n >= 4 && n < 8) {
    return word_at<std::uint32_t>(text) == word_at<std::uint32_t>(p) &&
           word_at<std::uint32_t>(text + n - 4) == word_at<std::uint32_t>(p + n - 4);
  }
  return std::memcmp(text, p, n) == 0;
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

bool FoldedFinder::needle_at(const Needle& needle, std::string_view text, std::size_t at) const {
  if (at + needle.text.size() > text.size()) return false;
  if (fold_) return equal_folded(text.data() + at, needle.text);
  return same_bytes(text.data() + at, needle.text);
}

bool FoldedFinder::found_at(std::string_view text, std::size_t at) const {
  return std::any_of(needles_.begin(), needles_.end(),
                     [&](const Needle& needle) { return needle_at(needle, text, at); });
}

// The first candidate of a probed stretch that holds a needle, each candidate compared only with the needles
// that picked it.
std::size_t FoldedFinder::first_verified(std::string_view text, std::size_t i, const unsigned* masks,
                                         unsigned candidates) const {
  for (; candidates != 0; candidates &= candidates - 1) {
    unsigned bit = candidates & (0u - candidates);
    std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(candidates));
    for (std::size_t k = 0; k < needles_.size(); ++k) {
      if ((masks[k] & bit) != 0 && needle_at(needles_[k], text, at)) return at;
    }
  }
  return std::string_view::npos;
}

#if defined(__x86_64__)
// The two probe loops differ only in their width. Each returns where it stopped; the positions before hold
// no needle, and `found` is set when one starts there.
std::size_t FoldedFinder::probe_sse2(std::string_view text, std::size_t& found) const {
  std::size_t i = 0;
  for (; i + 15 + longest_ <= text.size(); i += 16) {
    unsigned masks[kMaxProbed];
    unsigned mask = 0;
    for (std::size_t k = 0; k < needles_.size(); ++k) {
      const Needle& n = needles_[k];
      __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i + n.first_at));
      __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i + n.second_at));
      __m128i hit =
          _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(a, _mm_set1_epi8(n.first_fold)), _mm_set1_epi8(n.first)),
                        _mm_cmpeq_epi8(_mm_or_si128(b, _mm_set1_epi8(n.second_fold)), _mm_set1_epi8(n.second)));
      masks[k] = static_cast<unsigned>(_mm_movemask_epi8(hit));
      mask |= masks[k];
    }
    if (mask != 0 && (found = first_verified(text, i, masks, mask)) != std::string_view::npos) return i;
  }
  return i;
}

// The needles' bytes are kept in registers: the loop is made for each count of needles and each mode.
template <std::size_t N, bool Fold>
__attribute__((target("avx2"))) std::size_t FoldedFinder::probe_avx2_n(std::string_view text,
                                                                       std::size_t& found) const {
  __m256i first[N], second[N], first_fold[N], second_fold[N];
  std::size_t first_at[N], second_at[N];
  for (std::size_t k = 0; k < N; ++k) {
    const Needle& n = needles_[k];
    first[k] = _mm256_set1_epi8(n.first);
    second[k] = _mm256_set1_epi8(n.second);
    first_fold[k] = _mm256_set1_epi8(n.first_fold);
    second_fold[k] = _mm256_set1_epi8(n.second_fold);
    first_at[k] = n.first_at;
    second_at[k] = n.second_at;
  }
  std::size_t i = 0;
  for (; i + 31 + longest_ <= text.size(); i += 32) {
    unsigned masks[N];
    unsigned mask = 0;
    for (std::size_t k = 0; k < N; ++k) {
      __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text.data() + i + first_at[k]));
      __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text.data() + i + second_at[k]));
      if constexpr (Fold) {
        a = _mm256_or_si256(a, first_fold[k]);
        b = _mm256_or_si256(b, second_fold[k]);
      }
      __m256i hit = _mm256_and_si256(_mm256_cmpeq_epi8(a, first[k]), _mm256_cmpeq_epi8(b, second[k]));
      masks[k] = static_cast<unsigned>(_mm256_movemask_epi8(hit));
      mask |= masks[k];
    }
    if (mask != 0 && (found = first_verified(text, i, masks, mask)) != std::string_view::npos) return i;
  }
  return i;
}

template <bool Fold>
std::size_t FoldedFinder::probe_avx2_for(std::string_view text, std::size_t& found) const {
  switch (needles_.size()) {
    case 1: return probe_avx2_n<1, Fold>(text, found);
    case 2: return probe_avx2_n<2, Fold>(text, found);
    case 3: return probe_avx2_n<3, Fold>(text, found);
    case 4: return probe_avx2_n<4, Fold>(text, found);
    case 5: return probe_avx2_n<5, Fold>(text, found);
    case 6: return probe_avx2_n<6, Fold>(text, found);
    case 7: return probe_avx2_n<7, Fold>(text, found);
    default: return probe_avx2_n<kMaxProbed, Fold>(text, found);
  }
}

std::size_t FoldedFinder::probe_avx2(std::string_view text, std::size_t& found) const {
  return fold_ ? probe_avx2_for<true>(text, found) : probe_avx2_for<false>(text, found);
}
#endif

}  // namespace vantro::code_grep::detail
