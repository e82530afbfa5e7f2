// The expat wrapper.
#include "xml_stream.hpp"

#include <cstring>
#include <string>

namespace vantro::data_analysis {

std::string_view local_name(std::string_view name) {
  const auto colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

const char* XmlStream::Attributes::get(std::string_view local) const {
  for (const XML_Char** a = list; *a != nullptr; a += 2)
    if (local_name(a[0]) == local) return a[1];
  return nullptr;
}

XmlStream::XmlStream() : parser_(XML_ParserCreate("UTF-8")) {
  XML_SetUserData(parser_, this);
  XML_SetElementHandler(
      parser_,
      [](void* self, const XML_Char* name, const XML_Char** attrs) {
        auto* s = static_cast<XmlStream*>(self);
        if (s->on_start) s->on_start(local_name(name), Attributes{attrs});
      },
      [](void* self, const XML_Char* name) {
        auto* s = static_cast<XmlStream*>(self);
        if (s->on_end) s->on_end(local_name(name));
      });
  XML_SetCharacterDataHandler(parser_, [](void* self, const XML_Char* text, int len) {
    auto* s = static_cast<XmlStream*>(self);
    if (s->on_text) s->on_text(std::string_view(text, static_cast<std::size_t>(len)));
  });
}

XmlStream::~XmlStream() { XML_ParserFree(parser_); }

void XmlStream::fail(std::string message) {
  if (failure_.empty()) failure_ = std::move(message);
  XML_StopParser(parser_, XML_FALSE);
}

std::expected<void, std::string> XmlStream::feed(std::string_view bytes) {
  const int final = bytes.empty() ? 1 : 0;
  if (XML_Parse(parser_, bytes.data(), static_cast<int>(bytes.size()), final) == XML_STATUS_OK) {
    // The parser holds an unfinished token (a tag with its attributes, a comment) until it ends: a token
    // of hundreds of megabytes in a small compressed part would be held whole.
    int offset = 0;
    int held = 0;
    if (XML_GetInputContext(parser_, &offset, &held) != nullptr && static_cast<std::size_t>(held) > kMaxTokenBytes)
      return std::unexpected("an XML token is longer than " + std::to_string(kMaxTokenBytes >> 20) + " MiB at line " +
                             std::to_string(XML_GetCurrentLineNumber(parser_)));
    return {};
  }
  if (!failure_.empty()) return std::unexpected(failure_);
  return std::unexpected(std::string(XML_ErrorString(XML_GetErrorCode(parser_))) + " at line " +
                         std::to_string(XML_GetCurrentLineNumber(parser_)));
}

}  // namespace vantro::data_analysis
