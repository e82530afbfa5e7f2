#pragma once
// The numbered schema steps of state.db; entry n - 1 is the script of step n.

#include <array>
#include <span>

namespace vantro::store {

inline constexpr int kSchemaVersion = 24;

std::span<const char* const> migrations();

}  // namespace vantro::store
