#include "vantro/tool_api/text.hpp"

#include "vantro/common/utf8.hpp"

namespace vantro::tool_api {

std::size_t char_prefix_bytes(std::string_view text, std::size_t chars) {
  std::size_t i = 0;
  while (chars > 0 && i < text.size()) {
    char32_t cp = 0;
    std::size_t len = common::decode_utf8(text, i, cp);
    i += len == 0 ? 1 : len;
    --chars;
  }
  return i;
}

}  // namespace vantro::tool_api
