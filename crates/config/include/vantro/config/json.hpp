#pragma once

#include <map>
#include <string>

#include "vantro/codec/document.hpp"

namespace vantro::config {

// Free-form request parameters and dialect values.
using JsonValue = codec::JsonDocument;

// Parameter maps: ordered by key, byte order.
using JsonMap = std::map<std::string, JsonValue>;

}  // namespace vantro::config
