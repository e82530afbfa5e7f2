#pragma once
// Comparing a key or a name with the declared ones: they are short, so a word at a time (the last word
// overlapping the one before) instead of a call.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace vantro::codec::detail {

template <class W>
inline W load(const char* p) {
  W w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

inline bool same_key(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  const char* p = a.data();
  const char* q = b.data();
  if (n >= 8) {
    for (std::size_t i = 0; i + 8 < n; i += 8) {
      if (load<std::uint64_t>(p + i) != load<std::uint64_t>(q + i)) return false;
    }
    return load<std::uint64_t>(p + n - 8) == load<std::uint64_t>(q + n - 8);
  }
  if (n >= 4) {
    return load<std::uint32_t>(p) == load<std::uint32_t>(q) &&
           load<std::uint32_t>(p + n - 4) == load<std::uint32_t>(q + n - 4);
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] != q[i]) return false;
  }
  return true;
}

}  // namespace vantro::codec::detail
