#include "vantro/config/codecs.hpp"

#include <cmath>

namespace vantro::config::detail {

bool integer_out_of_range(const codec::BufferedValue& v) {
  if (!v.yaml_scalar() || !v.is_float()) return false;
  std::string_view t = v.text();
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) t.remove_prefix(1);
  if (t.starts_with("0x") || t.starts_with("0o") || t.starts_with("0b")) return true;
  if (t.empty()) return false;
  for (char c : t) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool find_integer_out_of_range(const codec::BufferedValue& v, const codec::BufferedValue*& at) {
  if (integer_out_of_range(v)) {
    at = &v;
    return true;
  }
  for (const auto& item : v.items()) {
    if (find_integer_out_of_range(item, at)) return true;
  }
  return false;
}

void null_non_finite(codec::JsonDocument& v) {
  if (v.is_float() && !std::isfinite(v.as_float())) {
    v = codec::JsonDocument();
  } else if (v.is_array()) {
    for (auto& item : v.as_array()) null_non_finite(item);
  } else if (v.is_object()) {
    for (auto& member : v.as_object()) null_non_finite(member.second);
  }
}

}  // namespace vantro::config::detail
