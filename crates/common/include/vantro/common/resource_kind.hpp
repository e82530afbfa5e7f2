#pragma once
// The kinds of external system that can be registered as a managed resource.

#include <array>
#include <string_view>

#include "vantro/codec/describe.hpp"

namespace vantro::common {

enum class ManagedResourceKind { database, object_storage, cloud_account };
inline constexpr std::array<std::string_view, 3> kManagedResourceKindTexts = {"database", "object_storage",
                                                                              "cloud_account"};
constexpr auto describe(codec::tag_t<ManagedResourceKind>) {
  return codec::unit_enum<ManagedResourceKind>("ManagedResourceKind", "database", "object_storage", "cloud_account");
}

// Only the tools care: a production resource never gets its secret resolved for them.
enum class ManagedResourceEnvironment { development, test, staging, production };
inline constexpr std::array<std::string_view, 4> kManagedResourceEnvironmentTexts = {"development", "test", "staging",
                                                                                     "production"};
constexpr auto describe(codec::tag_t<ManagedResourceEnvironment>) {
  return codec::unit_enum<ManagedResourceEnvironment>("ManagedResourceEnvironment", "development", "test", "staging",
                                                      "production");
}

}  // namespace vantro::common
