// The expat wrapper.
#include "xml_stream.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

namespace vantro::data_analysis {
namespace {

// The meter of the parser whose call runs on this thread: set around every expat call that allocates.
thread_local XmlStream::Meter* t_meter = nullptr;

class MeterScope {
 public:
  explicit MeterScope(XmlStream::Meter* meter) : saved_(t_meter) { t_meter = meter; }
  ~MeterScope() { t_meter = saved_; }
  MeterScope(const MeterScope&) = delete;
  MeterScope& operator=(const MeterScope&) = delete;

 private:
  XmlStream::Meter* saved_;
};

struct alignas(std::max_align_t) Block {
  std::size_t size;
  XmlStream::Meter* meter;
};

// False, and the meter marked refused, when `more` bytes would raise the parser's peak past the budget.
bool admit(XmlStream::Meter* meter, std::size_t more) {
  if (meter == nullptr) return true;
  const std::uint64_t live = meter->live + more;
  if (live > meter->peak && !meter->budget.charge(live - meter->peak)) {
    meter->refused = true;
    return false;
  }
  meter->peak = std::max(meter->peak, live);
  return true;
}

void* payload(Block* block, std::size_t size, XmlStream::Meter* meter) {
  block->size = size;
  block->meter = meter;
  if (meter != nullptr) meter->live += size;
  return block + 1;
}

void* metered_malloc(std::size_t size) {
  XmlStream::Meter* meter = t_meter;
  if (!admit(meter, size)) return nullptr;
  auto* block = static_cast<Block*>(std::malloc(sizeof(Block) + size));
  return block == nullptr ? nullptr : payload(block, size, meter);
}

void metered_free(void* p) {
  if (p == nullptr) return;
  Block* block = static_cast<Block*>(p) - 1;
  if (block->meter != nullptr) block->meter->live -= block->size;
  std::free(block);
}

void* metered_realloc(void* p, std::size_t size) {
  if (p == nullptr) return metered_malloc(size);
  Block* block = static_cast<Block*>(p) - 1;
  XmlStream::Meter* meter = block->meter;
  const std::size_t old = block->size;
  if (size > old && !admit(meter, size - old)) return nullptr;
  auto* grown = static_cast<Block*>(std::realloc(block, sizeof(Block) + size));
  if (grown == nullptr) return nullptr;
  if (meter != nullptr) meter->live -= old;
  return payload(grown, size, meter);
}

const XML_Memory_Handling_Suite kMeteredMemory{metered_malloc, metered_realloc, metered_free};

}  // namespace

std::string_view local_name(std::string_view name) {
  const auto colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

const char* XmlStream::Attributes::get(std::string_view local) const {
  for (const XML_Char** a = list; *a != nullptr; a += 2)
    if (local_name(a[0]) == local) return a[1];
  return nullptr;
}

XmlStream::XmlStream(MemoryBudget& budget) : meter_{budget} {
  const MeterScope scope(&meter_);
  parser_ = XML_ParserCreate_MM("UTF-8", &kMeteredMemory, nullptr);
  if (parser_ == nullptr) return;  // the budget is spent: feed() says so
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

XmlStream::~XmlStream() {
  const MeterScope scope(&meter_);
  if (parser_ != nullptr) XML_ParserFree(parser_);
}

void XmlStream::fail(std::string message) {
  if (failure_.empty()) failure_ = std::move(message);
  if (parser_ != nullptr) XML_StopParser(parser_, XML_FALSE);
}

std::expected<void, std::string> XmlStream::feed(std::string_view bytes) {
  const int final = bytes.empty() ? 1 : 0;
  if (parser_ == nullptr) return std::unexpected(meter_.budget.refusal("the XML"));
  const MeterScope scope(&meter_);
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
  if (meter_.refused) return std::unexpected(meter_.budget.refusal("the XML"));
  return std::unexpected(std::string(XML_ErrorString(XML_GetErrorCode(parser_))) + " at line " +
                         std::to_string(XML_GetCurrentLineNumber(parser_)));
}

}  // namespace vantro::data_analysis
