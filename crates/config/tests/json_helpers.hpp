#pragma once

#include <string>

#include "vantro/codec/parse.hpp"
#include "vantro/config/json.hpp"

namespace vantro::config::testing {

// A JSON value from its text.
inline JsonValue J(std::string_view text) { return codec::parse_json(text).value(); }

}  // namespace vantro::config::testing
