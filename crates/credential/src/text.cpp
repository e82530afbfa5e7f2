#include "text.hpp"

#include <string.h>

#include "vantro/common/utf8.hpp"

namespace vantro::credential::detail {
bool is_valid_utf8(std::string_view text) { return !common::first_invalid_utf8(text).has_value(); }

void wipe(std::string& text) {
  if (!text.empty()) explicit_bzero(text.data(), text.size());
  text.clear();
}

}  // namespace vantro::credential::detail
