#include "lower_text.hpp"

#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include "vantro/common/ascii.hpp"

namespace vantro::store::detail {

// Full lower-case mapping of UTF-16 text (one character may become several), appended as UTF-8.
void append_lower(std::string& out, const UChar* text, int32_t length) {
  UChar lower[64];
  UErrorCode status = U_ZERO_ERROR;
  std::u16string big;
  int32_t n = u_strToLower(lower, 64, text, length, "", &status);
  const UChar* src = lower;
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    big.resize(static_cast<std::size_t>(n));
    status = U_ZERO_ERROR;
    n = u_strToLower(big.data(), n, text, length, "", &status);
    src = big.data();
  }
  if (U_FAILURE(status)) return;
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    U16_NEXT(src, i, n, c);
    char buf[4];
    int32_t len = 0;
    UBool error = false;
    U8_APPEND(buf, len, 4, c, error);
    if (!error) out.append(buf, static_cast<std::size_t>(len));
  }
}

std::string lower_text(std::string_view text) {
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return common::ascii_lower(text);
  std::u16string wide;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto size = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < size;) {
    UChar32 c;
    U8_NEXT(bytes, i, size, c);
    if (c < 0) c = 0xFFFD;
    UChar units[2];
    int32_t n = 0;
    U16_APPEND_UNSAFE(units, n, c);
    wide.append(units, static_cast<std::size_t>(n));
  }
  std::string out;
  append_lower(out, wide.data(), static_cast<int32_t>(wide.size()));
  return out;
}

}  // namespace vantro::store::detail
