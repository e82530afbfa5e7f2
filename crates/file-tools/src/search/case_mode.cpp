#include <unicode/uchar.h>

#include "vantro/common/utf8.hpp"
#include "vantro/tool_api/args/search.hpp"

namespace vantro::tools::search {

bool case_sensitive_for(CaseMode mode, std::string_view pattern) {
  if (mode != CaseMode::smart) return mode == CaseMode::sensitive;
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

}  // namespace vantro::tools::search
