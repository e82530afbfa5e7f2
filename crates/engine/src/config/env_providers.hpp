#pragma once
// Providers whose keys the user already exported: entries for well-known providers the built-in
// catalogue does not declare, and Amazon Bedrock from the standard AWS variables.

#include <string>
#include <utility>
#include <vector>

#include "vantro/config/model_records.hpp"

namespace vantro::engine {

// In table order, then bedrock. Key values are only tested, never copied.
std::vector<std::pair<std::string, config::ProviderSettings>> detect_env_providers();

// Lays each detected entry under the user's own entry of the same id: the user's set fields and `enabled`
// win, so a user can turn a detected provider off.
void lay_under_user_entries(config::ProviderMap& user,
                            std::vector<std::pair<std::string, config::ProviderSettings>> detected);

}  // namespace vantro::engine
