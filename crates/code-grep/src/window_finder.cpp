// A byte is in a range when, less the range's low end (wrapping), it is at most the span: one subtraction,
// one unsigned minimum and one comparison per range.
#include "window_finder.hpp"

#include <algorithm>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vantro::code_grep::detail {

WindowFinder::WindowFinder(const std::vector<Window>& windows) {
  for (const Window& w : windows) {
    ProbePair pair = rarest_pair(w);
    chance_ += pair.chance;
    longest_ = std::max(longest_, w.size());
    probes_.push_back({w, pair.first, pair.second, ranges_of(w[pair.first]), ranges_of(w[pair.second])});
  }
  chance_ = std::min(chance_, 1.0);
}

WindowFinder::Ranges WindowFinder::ranges_of(const ByteSet& set) {
  Ranges r;
  std::size_t n = 0;
  for (unsigned c = 0; c < 256 && n < r.lo.size(); ++c) {
    if (!set[c] || (c > 0 && set[c - 1])) continue;
    unsigned end = c;
    while (end + 1 < 256 && set[end + 1]) ++end;
    r.lo[n] = static_cast<unsigned char>(c);
    r.span[n] = static_cast<unsigned char>(end - c);
    ++n;
  }
  for (std::size_t i = std::max<std::size_t>(n, 1); i < r.lo.size(); ++i) {
    r.lo[i] = r.lo[0];
    r.span[i] = r.span[0];
  }
  return r;
}

std::size_t WindowFinder::find(std::string_view text) const {
  std::size_t i = 0;
#if defined(__x86_64__)
  std::size_t found = std::string_view::npos;
  static const bool avx2 = __builtin_cpu_supports("avx2");
  i = avx2 ? probe_avx2(text, found) : probe_sse2(text, found);
  if (found != std::string_view::npos) return found;
#endif
  for (; i < text.size(); ++i) {
    if (found_at(text, i)) return i;
  }
  return std::string_view::npos;
}

bool WindowFinder::found_at(std::string_view text, std::size_t at) const {
  for (const auto& p : probes_) {
    if (at + p.window.size() > text.size()) continue;
    bool all = true;
    for (std::size_t k = 0; k < p.window.size() && all; ++k)
      all = p.window[k][static_cast<unsigned char>(text[at + k])];
    if (all) return true;
  }
  return false;
}

#if defined(__x86_64__)
namespace {

__m128i in_ranges_128(__m128i bytes, const unsigned char* lo, const unsigned char* span) {
  __m128i hit = _mm_setzero_si128();
  for (int k = 0; k < 3; ++k) {
    __m128i shifted = _mm_sub_epi8(bytes, _mm_set1_epi8(static_cast<char>(lo[k])));
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(_mm_min_epu8(shifted, _mm_set1_epi8(static_cast<char>(span[k]))), shifted));
  }
  return hit;
}

__attribute__((target("avx2"))) __m256i in_ranges_256(__m256i bytes, const unsigned char* lo,
                                                      const unsigned char* span) {
  __m256i hit = _mm256_setzero_si256();
  for (int k = 0; k < 3; ++k) {
    __m256i shifted = _mm256_sub_epi8(bytes, _mm256_set1_epi8(static_cast<char>(lo[k])));
    hit = _mm256_or_si256(
        hit, _mm256_cmpeq_epi8(_mm256_min_epu8(shifted, _mm256_set1_epi8(static_cast<char>(span[k]))), shifted));
  }
  return hit;
}

}  // namespace

// As in the literal prefilter, each loop returns where it stopped and sets `found` when a window starts there.
std::size_t WindowFinder::probe_sse2(std::string_view text, std::size_t& found) const {
  std::size_t i = 0;
  for (; i + 15 + longest_ <= text.size(); i += 16) {
    unsigned mask = 0;
    for (const auto& p : probes_) {
      __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i + p.first_at));
      __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i + p.second_at));
      __m128i hit = _mm_and_si128(in_ranges_128(a, p.first.lo.data(), p.first.span.data()),
                                  in_ranges_128(b, p.second.lo.data(), p.second.span.data()));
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

__attribute__((target("avx2"))) std::size_t WindowFinder::probe_avx2(std::string_view text, std::size_t& found) const {
  std::size_t i = 0;
  for (; i + 31 + longest_ <= text.size(); i += 32) {
    unsigned mask = 0;
    for (const auto& p : probes_) {
      __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text.data() + i + p.first_at));
      __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text.data() + i + p.second_at));
      __m256i hit = _mm256_and_si256(in_ranges_256(a, p.first.lo.data(), p.first.span.data()),
                                     in_ranges_256(b, p.second.lo.data(), p.second.span.data()));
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
