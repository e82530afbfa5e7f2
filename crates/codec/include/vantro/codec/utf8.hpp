#pragma once
// The UTF-8 encoder, the one in the project. The JSON reader (\u escapes) and the error texts need it and
// codec sits below common, so it lives here; common/utf8.hpp re-exports it as common::append_utf8.

#include <string>

namespace vantro::codec {

// Appends the UTF-8 form of `cp` (1 to 4 bytes). It never fails and never checks: the caller gives a
// Unicode scalar value. A surrogate comes out in its three-byte form and a value above U+10FFFF as four
// bytes, neither of which is well-formed UTF-8.
inline void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace vantro::codec
