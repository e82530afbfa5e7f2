#pragma once

#include <string>

#include "vantro/config/json.hpp"

namespace vantro::config::testing {

// A JSON value from its text.
inline JsonValue J(std::string text) { return JsonValue{std::move(text)}; }

}  // namespace vantro::config::testing
