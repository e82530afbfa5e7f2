#include "vantro/common/utf8.hpp"
#include "vantro/common/kept_secrets.hpp"

#include <cstdlib>
#include <cstdint>
#include <cstring>

namespace vantro::common {

std::size_t decode_utf8(std::string_view text, std::size_t i, char32_t& cp) {
  auto b0 = static_cast<unsigned char>(text[i]);
  std::size_t len = 0;
  char32_t min = 0;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  } else if ((b0 & 0xe0) == 0xc0) {
    len = 2, cp = b0 & 0x1f, min = 0x80;
  } else if ((b0 & 0xf0) == 0xe0) {
    len = 3, cp = b0 & 0x0f, min = 0x800;
  } else if ((b0 & 0xf8) == 0xf0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > text.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3f);
  }
  if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
  return len;
}

namespace {

// The end of the ASCII run from `i`, eight bytes at a time: stored texts are mostly ASCII.
std::size_t skip_ascii(std::string_view bytes, std::size_t i) {
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes.data() + i, sizeof word);
    if ((word & 0x8080808080808080ULL) != 0) break;
  }
  while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
  return i;
}

}  // namespace

std::optional<std::size_t> first_invalid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    if ((i = skip_ascii(bytes, i)) == bytes.size()) break;
    char32_t cp;
    std::size_t len = decode_utf8(bytes, i, cp);
    if (len == 0) return i;
    i += len;
  }
  return std::nullopt;
}

namespace {

enum class Step { Ok, Invalid, Incomplete };

// Checks the character at `p`; `len` becomes its length (Ok), the length of the maximal ill-formed
// subpart (Invalid) or of the well-formed prefix seen before the end (Incomplete).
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
    if (c < (i == 1 ? lo : 0x80) || c > (i == 1 ? hi : 0xBF)) {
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
  for (std::size_t i = 0; i < bytes.size();) {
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

bool is_unicode_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

std::string_view trim_unicode_white_space(std::string_view text) {
  // Most texts start and end with a printable ASCII character, a whole character of its own that is no
  // white space: nothing to trim, and no need to decode what lies between.
  if (!text.empty()) {
    const auto first = static_cast<unsigned char>(text.front());
    const auto last = static_cast<unsigned char>(text.back());
    if (first > 0x20 && first < 0x7F && last > 0x20 && last < 0x7F) return text;
  }
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t cp = 0;
    const std::size_t len = decode_utf8(text, begin, cp);
    if (len == 0 || !is_unicode_white_space(cp)) break;
    begin += len;
  }
  // Forward again, so that multi-byte white space at the end needs no backward decoding.
  std::size_t end = begin;
  for (std::size_t i = begin; i < text.size();) {
    char32_t cp = 0;
    const std::size_t len = decode_utf8(text, i, cp);
    if (len == 0) {
      end = ++i;
      continue;
    }
    i += len;
    if (!is_unicode_white_space(cp)) end = i;
  }
  return text.substr(begin, end - begin);
}

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) {
    char32_t cp = 0;
    const std::size_t len = decode_utf8(text, i, cp);
    i += len == 0 ? 1 : len;
  }
  return count;
}

std::size_t char_prefix_bytes(std::string_view text, std::size_t chars) {
  std::size_t i = 0;
  for (; chars > 0 && i < text.size(); --chars) {
    char32_t cp = 0;
    const std::size_t len = decode_utf8(text, i, cp);
    i += len == 0 ? 1 : len;
  }
  return i;
}

std::string truncate_chars(std::string_view text, std::size_t limit) {
  const std::size_t cut = char_prefix_bytes(text, limit);
  if (cut == text.size()) return std::string(text);
  return std::string(text.substr(0, cut)) + "…";
}

std::optional<std::string> env_text(const char* name) {
  auto value = kept_env(name);
  if (!value || first_invalid_utf8(*value)) return std::nullopt;
  return value;
}

}  // namespace vantro::common
