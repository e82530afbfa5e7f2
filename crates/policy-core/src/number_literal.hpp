#pragma once
// Where a number in inline code ends, for the readers of Python and JavaScript alike.
#include <cstddef>
#include <string_view>

namespace vantro::policy_core {

// The end of a number from `k`: a fraction only after decimal digits, where a name's letters may not follow
// (1.5.real and 0x1.__class__ read as a number, an attribute dotted after it); npos when they do. `dollar` says
// whether `$` belongs to names, as it does in JavaScript.
inline std::size_t number_literal_end(std::string_view t, std::size_t k, bool dollar) {
  const auto name_char = [dollar](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           (dollar && c == '$');
  };
  std::size_t end = k;
  while (end < t.size() && name_char(t[end])) ++end;
  const std::string_view whole = t.substr(k, end - k);
  if (end < t.size() && t[end] == '.' && whole.find_first_not_of("0123456789_") == std::string_view::npos) {
    const std::size_t dot = end++;
    while (end < t.size() && name_char(t[end])) ++end;
    if (t.substr(dot + 1, end - dot - 1).find_first_not_of("0123456789_eEjJ") != std::string_view::npos)
      return std::string_view::npos;
  }
  return end;
}

}  // namespace vantro::policy_core
