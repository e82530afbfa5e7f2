#pragma once
// UTF-8 checking used by the body readers: incremental validation and lossy decoding.

#include <cstddef>
#include <string>
#include <string_view>

namespace vantro::llm::detail {

struct Utf8Scan {
  std::size_t valid = 0;       // bytes of complete, valid characters from the start
  bool invalid = false;        // an invalid sequence starts at `valid`
  // When neither invalid nor everything valid, the bytes from `valid` are an incomplete character.
};

Utf8Scan scan_utf8(std::string_view bytes) noexcept;

// Every maximal invalid subpart becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace vantro::llm::detail
