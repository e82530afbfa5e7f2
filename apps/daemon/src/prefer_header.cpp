#include "prefer_header.hpp"

#include <cstddef>

#include "vantro/common/ascii.hpp"

namespace vantro::daemon {
namespace {

// The element's token, before any value or parameter.
bool element_names(std::string_view element, std::string_view preference) {
  const auto token = element.substr(0, element.find_first_of("=;"));
  return common::ascii_iequals(common::trim_chars(token, common::kAsciiBlanks), preference);
}

}  // namespace

bool prefer_names(std::string_view value, std::string_view preference) {
  std::size_t start = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (quoted) {
      if (value[i] == '\\') ++i;  // the escaped character is skipped
      else if (value[i] == '"') quoted = false;
    } else if (value[i] == '"') {
      quoted = true;
    } else if (value[i] == ',') {
      if (element_names(value.substr(start, i - start), preference)) return true;
      start = i + 1;
    }
  }
  return !quoted && element_names(value.substr(start), preference);
}

}  // namespace vantro::daemon
