#pragma once
// Checking one multi-byte UTF-8 sequence, shared by the reader (which reports where it broke) and the
// writer (which replaces what is broken).

#include <cstdint>

namespace vantro::codec {

struct Utf8Check {
  enum class Status { ok, bad_lead, truncated, bad_continuation, bad_value };
  Status status = Status::ok;
  int length = 0;  // the sequence's length as its lead byte declares it (0 for a bad lead byte)
  int at = 0;      // with bad_continuation: offset of the byte that is no continuation byte
};

// `p` points at a byte >= 0x80 before `end`. Overlong forms, surrogates and values above U+10FFFF are
// bad_value.
inline Utf8Check check_utf8_sequence(const unsigned char* p, const unsigned char* end) {
  const unsigned char c = p[0];
  int len;
  std::uint32_t cp;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
  } else {
    return {Utf8Check::Status::bad_lead, 0, 0};
  }
  for (int i = 1; i < len; ++i) {
    if (p + i >= end) return {Utf8Check::Status::truncated, len, i};
    if ((p[i] & 0xC0) != 0x80) return {Utf8Check::Status::bad_continuation, len, i};
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
    return {Utf8Check::Status::bad_value, len, 0};
  return {Utf8Check::Status::ok, len, 0};
}

// The length of the sequence at `p` when it is a common well-formed one that needs no range check (two
// bytes, or three bytes led by E1-EC or EE-EF), else 0: check_utf8_sequence then decides.
inline int common_utf8_length(const unsigned char* p, const unsigned char* end) {
  const unsigned char c = p[0];
  const long left = end - p;
  if (c >= 0xC2 && c <= 0xDF) return left >= 2 && (p[1] & 0xC0) == 0x80 ? 2 : 0;
  if (((c >= 0xE1 && c <= 0xEC) || c >= 0xEE) && c <= 0xEF)
    return left >= 3 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80 ? 3 : 0;
  return 0;
}

}  // namespace vantro::codec
