#pragma once
// A request head judged from its raw bytes, before the HTTP library parses it. The library buffers a line
// until it ends whatever its length, percent-decodes every header value and keeps a value only up to a NUL:
// so a head is bounded here as it arrives, and refused when a header that frames the body or carries the
// token holds a byte the library would read otherwise than it was sent.

#include <cstddef>
#include <string_view>

namespace vantro::daemon {

// One line of a head (the request line included), and a whole head.
inline constexpr std::size_t kMaxHeadLine = 8 * 1024;
inline constexpr std::size_t kMaxHead = 32 * 1024;

enum class HeadVerdict {
  incomplete,  // no blank line yet, and within the bounds
  complete,    // a whole head, fit for the library
  too_large,   // a line or the head past its bound (431)
  refused,     // a NUL anywhere, or '%' in Content-Length, Transfer-Encoding or Authorization (400)
  gone,        // the connection ended or failed before the head was whole
};

// Judges the head at the start of `bytes` (what follows its blank line is the body, or the next request).
HeadVerdict judge_head(std::string_view bytes);

}  // namespace vantro::daemon
