#include "vantro/config/session_language.hpp"

#include <cstdlib>
#include <string_view>

namespace vantro::config {

bool session_speaks_english() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    const std::string_view lang(value);
    const std::string_view base = lang.substr(0, lang.find_first_of("._@"));
    const bool chinese = lang.size() >= 2 && (lang[0] | 0x20) == 'z' && (lang[1] | 0x20) == 'h';
    return !(chinese || base == "C" || base == "POSIX");
  }
  return false;
}

}  // namespace vantro::config
