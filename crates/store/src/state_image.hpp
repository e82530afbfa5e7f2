#pragma once
// The bytes of the empty state.db at the newest schema step, made at build time (tools/state_image.cpp).

#include <string_view>

namespace vantro::store {

std::string_view empty_state_image();

}  // namespace vantro::store
