#pragma once
// The settings page's entry of one model of a provider's models table, and the provider entry that a
// provider upsert starts from. A model whose reference does not resolve is logged as a warning and left
// out, so the rest of the view keeps working.

#include <optional>
#include <string_view>

#include "vantro/config/app_config.hpp"
#include "vantro/engine/api/config_records.hpp"

namespace vantro::engine {

// "provider:model" resolved through `config`; the table entry of `provider` gives no_think_params, tier
// and quotas. Nothing (and one warning line) when resolution fails.
std::optional<api::ModelConfig> provider_model_entry(std::string_view provider_id, std::string_view model_id,
                                                     const config::ProviderSettings& provider,
                                                     const config::AppConfig& config);

// The entries of every model of the provider's own table, in key order, unresolvable ones left out.
std::vector<api::ModelConfig> provider_model_entries(std::string_view provider_id,
                                                     const config::ProviderSettings& provider,
                                                     const config::AppConfig& config);

// The given entry unchanged, or a fresh one: enabled, no models, no quotas, nothing else set.
config::ProviderSettings provider_entry_or_default(std::optional<config::ProviderSettings> entry);

}  // namespace vantro::engine
