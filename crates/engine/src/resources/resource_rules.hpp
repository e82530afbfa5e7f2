#pragma once
// What each kind and provider of managed resource may hold.

#include <string_view>
#include <vector>

#include "vantro/common/resource_kind.hpp"

namespace vantro::engine::resources {

struct ProviderRules {
  std::string_view provider;
  std::vector<std::string_view> required_strings;
  std::vector<std::string_view> optional_strings;
  std::vector<std::string_view> required_integers;
  std::vector<std::string_view> optional_booleans;
};

// The providers of a kind, in lookup order.
const std::vector<ProviderRules>& providers_of(common::ManagedResourceKind kind);
const std::vector<std::string_view>& capabilities_of(common::ManagedResourceKind kind);
// "Database", "ObjectStorage" or "CloudAccount".
std::string_view kind_display(common::ManagedResourceKind kind);
// The largest value an integer field may take (ports, the Redis database index).
std::uint64_t integer_field_max(std::string_view provider, std::string_view key);

}  // namespace vantro::engine::resources
