// Unicode classes and lower-casing through ICU, and the quoted literals of messages.

#include "unicode.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <fmt/format.h>

#include "vantro/common/utf8.hpp"

namespace vantro::calculator {

bool is_alphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }

bool is_numeric(char32_t c) {
  int8_t t = u_charType(static_cast<UChar32>(c));
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

bool is_white_space(char32_t c) { return common::is_unicode_white_space(c); }

std::u32string to_chars32(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = 0;
    std::size_t n = common::decode_utf8(text, i, c);
    if (n == 0) {
      out.push_back(U'\uFFFD');
      ++i;
      continue;
    }
    out.push_back(c);
    i += n;
  }
  return out;
}

void append_char(std::string& out, char32_t c) { common::append_utf8(out, c); }

std::string to_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) common::append_utf8(out, c);
  return out;
}

namespace {

std::u32string lower_utf16(const UChar* src, int32_t len) {
  UErrorCode status = U_ZERO_ERROR;
  std::u16string buf(static_cast<std::size_t>(len) * 3 + 4, u'\0');
  int32_t n =
      u_strToLower(reinterpret_cast<UChar*>(buf.data()), static_cast<int32_t>(buf.size()), src, len, "", &status);
  if (U_FAILURE(status)) return {};
  std::u32string out;
  for (int32_t i = 0; i < n;) {
    UChar32 c = 0;
    U16_NEXT(buf.data(), i, n, c);
    out.push_back(static_cast<char32_t>(c));
  }
  return out;
}

}  // namespace

std::u32string lower_char(char32_t c) {
  if (c < 0x80) return std::u32string(1, (c >= U'A' && c <= U'Z') ? c + 32 : c);
  UChar units[2];
  int32_t len = 0;
  UBool error = false;
  U16_APPEND(units, len, 2, static_cast<UChar32>(c), error);
  if (error) return std::u32string(1, c);
  std::u32string out = lower_utf16(units, len);
  return out.empty() ? std::u32string(1, c) : out;
}

std::string lower_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : to_chars32(text))
    for (char32_t l : lower_char(c)) common::append_utf8(out, l);
  return out;
}

namespace {

void append_escaped(std::string& out, char32_t c, char quote) {
  switch (c) {
    case U'\0': out += "\\0"; return;
    case U'\t': out += "\\t"; return;
    case U'\n': out += "\\n"; return;
    case U'\r': out += "\\r"; return;
    case U'\\': out += "\\\\"; return;
    default: break;
  }
  if (c == static_cast<char32_t>(quote)) {
    out += '\\';
    out += quote;
    return;
  }
  int8_t type = u_charType(static_cast<UChar32>(c));
  bool mark = type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK || type == U_COMBINING_SPACING_MARK;
  if (mark || !u_isprint(static_cast<UChar32>(c)) || (c >= 0x7f && c < 0xa0)) {
    out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(c));
    return;
  }
  common::append_utf8(out, c);
}

}  // namespace

std::string char_literal(char32_t c) {
  std::string out = "'";
  append_escaped(out, c, '\'');
  out += '\'';
  return out;
}

std::string quoted_literal(std::string_view text) {
  std::string out = "\"";
  for (char32_t c : to_chars32(text)) append_escaped(out, c, '"');
  out += '"';
  return out;
}

}  // namespace vantro::calculator
