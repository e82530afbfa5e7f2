#include "vantro/codec/codec.hpp"

namespace vantro::codec {

bool valid_utf8(std::string_view s) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
  const unsigned char* e = p + s.size();
  while (p < e) {
    unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int len;
    uint32_t cp;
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
      return false;
    }
    if (e - p < len) return false;
    for (int i = 1; i < len; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
      return false;
    }
    p += len;
  }
  return true;
}

bool parse_json(std::string_view text, JsonDocument& out, RecordReadError& error) {
  TextReader r(text);
  if (r.parse_document(out, text.size()) && r.finish()) return true;
  error = r.take_error();
  return false;
}

bool buffer_json(std::string_view text, BufferedValue& out, RecordReadError& error) {
  TextReader r(text);
  if (r.parse_buffered(out) && r.finish()) return true;
  error = r.take_error();
  return false;
}

}  // namespace vantro::codec
