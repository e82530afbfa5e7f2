#include "vantro/policy_core/operation.hpp"

#include <array>

#include "operation_names.hpp"

namespace vantro::policy_core {
namespace {
template <class E, std::size_t N>
std::optional<E> find_name(const std::array<std::string_view, N>& names, std::string_view name) {
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == name) return static_cast<E>(i);
  return std::nullopt;
}
}  // namespace

std::string_view effect_name(Effect e) { return detail::kEffects[static_cast<std::size_t>(e)]; }
std::string_view access_name(Access a) { return detail::kAccesses[static_cast<std::size_t>(a)]; }
std::string_view zone_name(Zone z) { return detail::kZones[static_cast<std::size_t>(z)]; }
std::optional<Effect> effect_from_name(std::string_view n) { return find_name<Effect>(detail::kEffects, n); }
std::optional<Access> access_from_name(std::string_view n) { return find_name<Access>(detail::kAccesses, n); }
std::optional<Zone> zone_from_name(std::string_view n) { return find_name<Zone>(detail::kZones, n); }

}  // namespace vantro::policy_core
