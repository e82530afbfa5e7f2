#include "utf8.hpp"

#include <cstdint>
#include <cstring>

namespace vantro::llm::detail {
namespace {

enum class Step { Ok, Invalid, Incomplete };

// Checks the character at `p`; `len` becomes its length (Ok), the length of the maximal invalid
// subpart (Invalid) or of the valid prefix seen so far (Incomplete).
Step step(const unsigned char* p, std::size_t n, std::size_t& len) noexcept {
  const unsigned char b = p[0];
  if (b < 0x80) {
    len = 1;
    return Step::Ok;
  }
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    len = 1;
    return Step::Invalid;
  }
  for (std::size_t i = 1; i <= need; ++i) {
    if (i >= n) {
      len = i;
      return Step::Incomplete;
    }
    const unsigned char c = p[i];
    const unsigned char l = i == 1 ? lo : 0x80;
    const unsigned char h = i == 1 ? hi : 0xBF;
    if (c < l || c > h) {
      len = i;
      return Step::Invalid;
    }
  }
  len = need + 1;
  return Step::Ok;
}

}  // namespace

Utf8Scan scan_utf8(std::string_view bytes) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    // Plain ASCII runs are the common case: test eight bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, p + i, 8);
      if (word & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    std::size_t len = 0;
    switch (step(p + i, n - i, len)) {
      case Step::Ok: i += len; break;
      case Step::Invalid: return {i, true};
      case Step::Incomplete: return {i, false};
    }
  }
  return {n, false};
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t len = 0;
    if (step(p + i, bytes.size() - i, len) == Step::Ok) {
      out.append(bytes.substr(i, len));
    } else {
      out.append("\xEF\xBF\xBD");
    }
    i += len;
  }
  return out;
}

}  // namespace vantro::llm::detail
