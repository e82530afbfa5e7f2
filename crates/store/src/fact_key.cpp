#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <string>
#include <string_view>

#include "detail.hpp"
#include "lower_text.hpp"
#include "vantro/common/ascii.hpp"
#include "vantro/store/memory.hpp"
#include "vantro/common/utf8.hpp"

namespace vantro::store {

using detail::append_lower;
using detail::lower_text;

namespace {

bool is_alphanumeric(UChar32 c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (c < 170) return false;
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace

std::string fact_key(std::string_view fact) {
  std::string key;
  key.reserve(fact.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(fact.data());
  const auto size = static_cast<int32_t>(fact.size());
  for (int32_t i = 0; i < size;) {
    UChar32 c;
    U8_NEXT(bytes, i, size, c);
    if (c < 0 || !is_alphanumeric(c)) continue;
    if (c < 0x80) {
      key.push_back(common::ascii_lower(static_cast<char>(c)));
      continue;
    }
    // Each character on its own, so the mapping never depends on its neighbours.
    UChar units[2];
    int32_t n = 0;
    U16_APPEND_UNSAFE(units, n, c);
    append_lower(key, units, n);
  }
  if (!key.empty()) return key;
  return lower_text(common::trim_unicode_white_space(fact));
}

}  // namespace vantro::store
