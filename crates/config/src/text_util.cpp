#include "text_util.hpp"

namespace vantro::config::detail {

std::string_view trim(std::string_view text) {
  static constexpr std::string_view ascii = " \t\n\r\f\v";
  // U+00A0, U+3000 and U+2000..U+200A, U+FEFF are common in pasted text.
  auto leading = [](std::string_view t) -> std::size_t {
    if (t.empty()) return 0;
    if (ascii.find(t[0]) != std::string_view::npos) return 1;
    if (t.starts_with("\xC2\xA0")) return 2;
    if (t.starts_with("\xE3\x80\x80")) return 3;
    if (t.size() >= 3 && static_cast<unsigned char>(t[0]) == 0xE2 &&
        static_cast<unsigned char>(t[1]) == 0x80 && static_cast<unsigned char>(t[2]) <= 0x8A) {
      return 3;
    }
    return 0;
  };
  auto trailing = [](std::string_view t) -> std::size_t {
    if (t.empty()) return 0;
    if (ascii.find(t.back()) != std::string_view::npos) return 1;
    if (t.ends_with("\xC2\xA0")) return 2;
    if (t.ends_with("\xE3\x80\x80")) return 3;
    if (t.size() >= 3) {
      auto a = static_cast<unsigned char>(t[t.size() - 3]);
      auto b = static_cast<unsigned char>(t[t.size() - 2]);
      auto c = static_cast<unsigned char>(t.back());
      if (a == 0xE2 && b == 0x80 && c <= 0x8A) return 3;
    }
    return 0;
  };
  while (auto n = leading(text)) text.remove_prefix(n);
  while (auto n = trailing(text)) text.remove_suffix(n);
  return text;
}

}  // namespace vantro::config::detail
