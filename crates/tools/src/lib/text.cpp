#include "vantro/tools/text.hpp"

#include "vantro/common/utf8.hpp"

namespace vantro::tools {

bool is_unicode_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

std::string_view trim_unicode_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t cp = 0;
    std::size_t len = common::decode_utf8(text, begin, cp);
    if (len == 0 || !is_unicode_white_space(cp)) break;
    begin += len;
  }
  // Scan forward so that multi-byte white space at the end is recognised without decoding backwards.
  std::size_t end = begin;
  std::size_t i = begin;
  while (i < text.size()) {
    char32_t cp = 0;
    std::size_t len = common::decode_utf8(text, i, cp);
    if (len == 0) {
      ++i;
      end = i;
      continue;
    }
    i += len;
    if (!is_unicode_white_space(cp)) end = i;
  }
  return text.substr(begin, end - begin);
}

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t cp = 0;
    std::size_t len = common::decode_utf8(text, i, cp);
    i += len == 0 ? 1 : len;
    ++count;
  }
  return count;
}

std::size_t char_prefix_bytes(std::string_view text, std::size_t chars) {
  std::size_t i = 0;
  while (chars > 0 && i < text.size()) {
    char32_t cp = 0;
    std::size_t len = common::decode_utf8(text, i, cp);
    i += len == 0 ? 1 : len;
    --chars;
  }
  return i;
}

}  // namespace vantro::tools
