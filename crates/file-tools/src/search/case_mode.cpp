#include <unicode/uchar.h>

#include "vantro/file_tools/case_mode.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/tool_api/args/search.hpp"

namespace vantro::file_tools {

bool case_sensitive_for(tool_api::search::CaseMode mode, std::string_view pattern) {
  if (mode != tool_api::search::CaseMode::smart) return mode == tool_api::search::CaseMode::sensitive;
  for (std::size_t i = 0; i < pattern.size();) {
    char32_t cp = 0;
    std::size_t n = common::decode_utf8(pattern, i, cp);
    if (n == 0) {
      ++i;
      continue;
    }
    if (u_isUUppercase(static_cast<UChar32>(cp))) return true;
    i += n;
  }
  return false;
}

}  // namespace vantro::file_tools
