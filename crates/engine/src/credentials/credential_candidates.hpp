#pragma once
// Where a provider's API key is looked for, best first, as the reference texts views show.
#include <string>
#include <string_view>
#include <vector>

#include "vantro/credential/credential_store.hpp"

namespace vantro::engine {

inline std::vector<std::string> provider_key_candidate_texts(std::string_view provider_id, bool include_environment) {
  std::vector<std::string> out;
  for (const auto& c : credential::provider_env_candidates(provider_id, include_environment)) out.push_back(c.fmt());
  return out;
}

}  // namespace vantro::engine
