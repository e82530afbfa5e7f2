#include "vantro/common/utf8.hpp"
#include "vantro/tool_api/xml_escape.hpp"

namespace vantro::tool_api {
namespace {

bool xml_allowed(char32_t cp) {
  return cp == 0x09 || cp == 0x0A || cp == 0x0D || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
         (cp >= 0x10000 && cp <= 0x10FFFF);
}

}  // namespace

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t cp = 0;
    std::size_t len = common::decode_utf8(text, i, cp);
    if (len == 0) {
      // A byte that is no UTF-8 cannot appear in an XML document either.
      ++i;
      continue;
    }
    std::string_view piece = text.substr(i, len);
    i += len;
    if (!xml_allowed(cp)) continue;
    switch (cp) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += piece;
    }
  }
  return out;
}

}  // namespace vantro::tool_api
