#pragma once
// A push XML parser (expat) with element names stripped of their namespace prefix.

#include <expat.h>

#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace vantro::data_analysis {

class XmlStream {
 public:
  // The longest token (a tag with its attributes, a comment) a part may hold; text is streamed whatever
  // its length.
  static constexpr std::size_t kMaxTokenBytes = 16U << 20;

  // Attribute lookup by local name inside a start handler.
  struct Attributes {
    const XML_Char** list;
    const char* get(std::string_view local) const;
  };
  std::function<void(std::string_view name, const Attributes& attrs)> on_start;
  std::function<void(std::string_view name)> on_end;
  std::function<void(std::string_view text)> on_text;

  XmlStream();
  ~XmlStream();
  XmlStream(const XmlStream&) = delete;
  XmlStream& operator=(const XmlStream&) = delete;

  // Feeds bytes; an empty chunk ends the document. Fails with expat's message and line.
  [[nodiscard]] std::expected<void, std::string> feed(std::string_view bytes);

  // Stops the parse from inside a handler with a message of the caller's.
  void fail(std::string message);

 private:
  XML_Parser parser_;
  std::string failure_;
};

std::string_view local_name(std::string_view name);

}  // namespace vantro::data_analysis
