#include "vantro/common/preview.hpp"

#include "vantro/common/utf8.hpp"

namespace vantro::common {

std::string first_line_clipped(std::string_view text) {
  constexpr std::size_t kMaxChars = 200;
  std::string_view line = text.substr(0, text.find('\n'));
  if (line.size() < text.size() && line.ends_with('\r')) line.remove_suffix(1);

  std::size_t end = 0;
  for (std::size_t chars = 0; end < line.size() && chars < kMaxChars; ++chars) {
    char32_t cp;
    std::size_t len = decode_utf8(line, end, cp);
    end += len == 0 ? 1 : len;  // a stray byte counts as one character
  }
  // Invalid bytes never leave here raw: the preview goes into JSON and onto screens.
  std::string out = utf8_lossy(line.substr(0, end));
  if (end < text.size()) out += "\u2026";
  return out;
}

}  // namespace vantro::common
