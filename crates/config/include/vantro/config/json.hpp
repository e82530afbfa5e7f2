#pragma once

#include <map>
#include <string>

namespace vantro::config {

// Placeholder until the codec's value tree is wired in.
struct JsonValue {
  std::string text;
  bool operator==(const JsonValue&) const = default;
};

// Parameter maps: ordered by key, byte order.
using JsonMap = std::map<std::string, JsonValue>;

}  // namespace vantro::config
