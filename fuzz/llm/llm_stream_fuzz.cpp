// Feeds arbitrary bytes to the server-sent event decoder and the think-tag splitter, whole and cut
// at a chosen point and byte by byte. Besides crashes and sanitizer reports, any difference between
// the ways of feeding, or a splitter holding more than a tag's beginning, is a finding.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "vantro/common/sse_decoder.hpp"
#include "vantro/llm/think_tags.hpp"

namespace {

using namespace vantro::llm;
using vantro::common::SseDecoder;
using vantro::common::SseEvent;
using vantro::common::SseLimits;

struct Decoded {
  std::vector<SseEvent> events;
  bool failed = false;
  bool operator==(const Decoded&) const = default;
};

Decoded decode(const std::vector<std::string_view>& chunks) {
  SseDecoder decoder(SseLimits{256, 512});
  Decoded out;
  for (std::string_view chunk : chunks) {
    if (decoder.feed(chunk, out.events)) {
      out.failed = true;
      return out;
    }
  }
  out.failed = decoder.feed("\n\n", out.events).has_value();
  return out;
}

// Adjacent segments of the same kind merged, so that different cuts compare equal.
std::vector<ThinkSegment> split(const std::vector<std::string_view>& chunks) {
  ThinkTagSplitter splitter;
  std::vector<ThinkSegment> out;
  auto add = [&](std::vector<ThinkSegment> segments) {
    for (auto& s : segments) {
      if (s.text.empty()) std::abort();
      if (!out.empty() && out.back().reasoning == s.reasoning) {
        out.back().text += s.text;
      } else {
        out.push_back(std::move(s));
      }
    }
  };
  for (std::string_view chunk : chunks) {
    add(splitter.push(chunk));
    if (splitter.held_bytes() > 7) std::abort();
  }
  add(splitter.finish());
  return out;
}

std::vector<std::string_view> bytewise(std::string_view text) {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < text.size(); ++i) out.push_back(text.substr(i, 1));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::size_t cut = data[0] % (text.size() + 1);
  // The decoder takes a byte order mark only whole (its reader hands over whole characters).
  const bool bom = text.starts_with("\xEF\xBB\xBF");
  const std::vector<std::string_view> whole{text};
  const std::vector<std::string_view> two{text.substr(0, cut), text.substr(cut)};

  const Decoded once = decode(whole);
  if (!bom || cut == 0 || cut >= 3) {
    if (decode(two) != once) std::abort();
  }
  if (!bom && decode(bytewise(text)) != once) std::abort();

  const auto segments = split(whole);
  if (split(two) != segments || split(bytewise(text)) != segments) std::abort();
  return 0;
}
