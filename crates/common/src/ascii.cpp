// ASCII case mapping, case-insensitive comparison and trimming.

#include "vantro/common/ascii.hpp"

namespace vantro::common {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

std::string_view trim_start_chars(std::string_view text, std::string_view chars) noexcept {
  const std::size_t first = text.find_first_not_of(chars);
  return text.substr(first == std::string_view::npos ? text.size() : first);
}

std::string_view trim_end_chars(std::string_view text, std::string_view chars) noexcept {
  const std::size_t last = text.find_last_not_of(chars);
  return text.substr(0, last == std::string_view::npos ? 0 : last + 1);
}

std::string_view trim_chars(std::string_view text, std::string_view chars) noexcept {
  return trim_end_chars(trim_start_chars(text, chars), chars);
}

}  // namespace vantro::common
