#pragma once
// The names of effects, accesses and zones, in the order of their enumerators.
#include <array>
#include <string_view>

namespace vantro::policy_core::detail {

inline constexpr std::array<std::string_view, 3> kEffects{"allow", "ask", "deny"};
inline constexpr std::array<std::string_view, 3> kAccesses{"read", "write", "delete"};
inline constexpr std::array<std::string_view, 8> kZones{"workspace", "home",     "system", "sensitive",
                                                        "network",   "provider", "other",  "unresolved"};

}  // namespace vantro::policy_core::detail
