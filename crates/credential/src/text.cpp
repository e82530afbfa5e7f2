#include "text.hpp"

#include <openssl/crypto.h>

#include "vantro/common/utf8.hpp"

namespace vantro::credential::detail {
namespace {

bool is_white(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view text) { return !common::first_invalid_utf8(text).has_value(); }

std::string_view trim_white(std::string_view text) {
  std::size_t begin = 0;
  char32_t cp = 0;
  while (begin < text.size()) {
    const std::size_t n = common::decode_utf8(text, begin, cp);
    if (n == 0 || !is_white(cp)) break;
    begin += n;
  }
  std::size_t end = begin;
  for (std::size_t i = begin; i < text.size();) {
    std::size_t n = common::decode_utf8(text, i, cp);
    if (n == 0) n = 1, cp = 0;
    i += n;
    if (!is_white(cp)) end = i;
  }
  return text.substr(begin, end - begin);
}

void wipe(std::string& text) {
  if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

}  // namespace vantro::credential::detail
