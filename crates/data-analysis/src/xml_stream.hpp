#pragma once
// A push XML parser (expat) with element names stripped of their namespace prefix. What expat itself
// holds (its open elements, the names it interns, its input buffer) is charged to a reader's budget.

#include <expat.h>

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "memory_budget.hpp"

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

  // Expat's own memory at its highest is charged to `budget`, which must outlive the stream.
  explicit XmlStream(MemoryBudget& budget);
  ~XmlStream();
  XmlStream(const XmlStream&) = delete;
  XmlStream& operator=(const XmlStream&) = delete;

  // Feeds bytes; an empty chunk ends the document. Fails with expat's message and line.
  [[nodiscard]] std::expected<void, std::string> feed(std::string_view bytes);

  // Stops the parse from inside a handler with a message of the caller's.
  void fail(std::string message);

  // The bytes expat holds for this parser; its allocator takes no context, so a block names its meter.
  struct Meter {
    MemoryBudget& budget;
    std::uint64_t live = 0;
    std::uint64_t peak = 0;
    bool refused = false;
  };

 private:
  Meter meter_;
  XML_Parser parser_;
  std::string failure_;
};

std::string_view local_name(std::string_view name);

}  // namespace vantro::data_analysis
