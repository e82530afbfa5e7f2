#pragma once
// Finding the end of a plain run inside a JSON string (the first quote, backslash, control
// character or non-ASCII byte, sixteen bytes at a time where the processor allows) and the one-letter escapes.

#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vantro::codec {

// The byte a one-letter escape (after its backslash) stands for, or 0 for any other letter.
inline char simple_escape(char letter) {
  static constexpr auto kTable = [] {
    struct Table {
      char to[256] = {};
    } t;
    t.to[static_cast<unsigned char>('"')] = '"';
    t.to[static_cast<unsigned char>('\\')] = '\\';
    t.to[static_cast<unsigned char>('/')] = '/';
    t.to[static_cast<unsigned char>('b')] = '\b';
    t.to[static_cast<unsigned char>('f')] = '\f';
    t.to[static_cast<unsigned char>('n')] = '\n';
    t.to[static_cast<unsigned char>('r')] = '\r';
    t.to[static_cast<unsigned char>('t')] = '\t';
    return t;
  }();
  return kTable.to[static_cast<unsigned char>(letter)];
}

inline const char* skip_plain(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Signed compare: bytes from 0x80 count as below the space too.
    __m128i special =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), _mm_cmplt_epi8(v, space));
    int mask = _mm_movemask_epi8(special);
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#else
  constexpr uint64_t ones = 0x0101010101010101ULL;
  constexpr uint64_t highs = 0x8080808080808080ULL;
  auto zero = [](uint64_t x) { return (x - ones) & ~x & highs; };
  while (end - p >= 8) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    uint64_t below = (v - ones * 0x20) & ~v & highs;
    if ((below | zero(v ^ (ones * 0x22)) | zero(v ^ (ones * 0x5C)) | (v & highs)) != 0) break;
    p += 8;
  }
#endif
  while (p != end) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
    ++p;
  }
  return p;
}

#if defined(__SSE2__)
// Where the 16 bytes `v` (read at `p`) first hold a quote, a backslash or a control byte, when that byte is the
// closing quote; -1 for anything else.
inline long closing_quote_at(__m128i v, const char* p) {
  const __m128i special =
      _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
                   _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)));
  const int mask = _mm_movemask_epi8(special);
  if (mask == 0) return -1;
  const int n = __builtin_ctz(static_cast<unsigned>(mask));
  return p[n] == '"' ? n : -1;
}
#endif

// The length of a string of fewer than 16 plain bytes whose closing quote follows them at `p`, or -1 for
// anything else.
inline long short_plain_length(const char* p, const char* end) {
#if defined(__SSE2__)
  if (end - p < 16) return -1;
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return closing_quote_at(v, p);
#else
  (void)p, (void)end;
  return -1;
#endif
}

// A string of fewer than 16 plain bytes and its closing quote at `p`, copied to `w` (which has `room` bytes):
// the length, or -1 for anything else (then nothing after `w` is to be trusted and `p` is where it was).
inline long copy_short_plain(char* w, std::size_t room, const char* p, const char* end) {
#if defined(__SSE2__)
  if (room < 16 || end - p < 16) return -1;
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(w), v);
  return closing_quote_at(v, p);
#else
  (void)w, (void)room, (void)p, (void)end;
  return -1;
#endif
}

// Copies the `n` bytes at `from` to `to` (which has `room` bytes): a few of them, as where a run of multi-byte
// sequences ends, in one move of sixteen where as many may be read and written, instead of a call.
inline void copy_few(char* to, std::size_t room, const char* from, const char* end, std::size_t n) {
#if defined(__SSE2__)
  if (n <= 16 && room >= 16 && end - from >= 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
    return;
  }
#endif
  std::memcpy(to, from, n);
}

// Copies the plain run at `p` to `w` (which has room for it), advancing both.
inline void copy_plain(char*& w, const char*& p, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w), v);
    __m128i special =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), _mm_cmplt_epi8(v, space));
    int mask = _mm_movemask_epi8(special);
    if (mask != 0) {
      int n = __builtin_ctz(static_cast<unsigned>(mask));
      p += n;
      w += n;
      return;
    }
    p += 16;
    w += 16;
  }
#endif
  while (p != end) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
    *w++ = static_cast<char>(c);
    ++p;
  }
}

}  // namespace vantro::codec
