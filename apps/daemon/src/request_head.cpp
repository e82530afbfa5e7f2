// The head's bounds and its raw header bytes.
#include "request_head.hpp"

#include <array>

#include "vantro/common/ascii.hpp"

namespace vantro::daemon {
namespace {

// Headers whose decoded value would frame the body or name the device otherwise than the bytes sent.
constexpr std::array<std::string_view, 3> kLiteralHeaders = {"content-length", "transfer-encoding", "authorization"};

bool literal_header(std::string_view line) {
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  // Blanks around the name are not part of it for every reader (a proxy in front, or the library).
  std::string_view raw = line.substr(0, colon);
  while (!raw.empty() && (raw.front() == ' ' || raw.front() == '\t')) raw.remove_prefix(1);
  while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\t')) raw.remove_suffix(1);
  const std::string name = common::ascii_lower(raw);
  for (const auto header : kLiteralHeaders)
    if (name == header) return true;
  return false;
}

bool acceptable_line(std::string_view line) {
  if (line.find('\0') != std::string_view::npos) return false;
  return !literal_header(line) || line.find('%') == std::string_view::npos;
}

}  // namespace

HeadVerdict judge_head(std::string_view bytes) {
  std::size_t start = 0;
  bool first = true;
  for (;;) {
    const auto end = bytes.find('\n', start);
    if (end == std::string_view::npos) {
      if (bytes.size() - start > kMaxHeadLine || bytes.size() > kMaxHead) return HeadVerdict::too_large;
      return HeadVerdict::incomplete;
    }
    std::string_view line = bytes.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > kMaxHeadLine || end + 1 > kMaxHead) return HeadVerdict::too_large;
    if (line.empty() && !first) return HeadVerdict::complete;
    if (!acceptable_line(line)) return HeadVerdict::refused;
    first = false;
    start = end + 1;
  }
}

}  // namespace vantro::daemon
