#pragma once
// The UTF-8 encoder, the one in the project. The JSON reader (\u escapes) and the error texts need it and
// codec sits below common, so it lives here; common/utf8.hpp re-exports it as common::append_utf8.

#include <cstddef>
#include <string>

namespace vantro::codec {

// Writes the UTF-8 form of `cp` (1 to 4 bytes) to `out` and returns its length. It never fails and never
// checks: the caller gives a Unicode scalar value. A surrogate comes out in its three-byte form and a value
// above U+10FFFF as four bytes, neither of which is well-formed UTF-8.
inline int encode_utf8(char* out, char32_t cp) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

// Appends the UTF-8 form of `cp`, as encode_utf8 writes it.
inline void append_utf8(std::string& out, char32_t cp) {
  char bytes[4];
  out.append(bytes, static_cast<std::size_t>(encode_utf8(bytes, cp)));
}

}  // namespace vantro::codec
