// Model entries of the configuration view.

#include "vantro/engine/model_entries.hpp"

#include <string>

#include "vantro/credential/credential_store.hpp"
#include "vantro/telemetry/logging.hpp"
#include "credentials/credential_candidates.hpp"
#include "log_target.hpp"

namespace vantro::engine {

std::optional<api::ModelConfig> provider_model_entry(std::string_view provider_id, std::string_view model_id,
                                                     const config::ProviderSettings& provider,
                                                     const config::AppConfig& config) {
  const std::string reference = std::string(provider_id) + ":" + std::string(model_id);
  auto resolved = config.resolve_model(reference, provider_key_candidate_texts);
  if (!resolved) {
    telemetry::log(telemetry::Level::warn, kEngineLogTarget,
                   "配置里的模型解析不了，设置页里会看不到它：" + resolved.error().message(), {{"model", reference}});
    return std::nullopt;
  }
  const auto& m = resolved->model;
  api::ModelConfig out;
  out.model_id = std::string(model_id);
  out.wire_model = m.wire_model;
  out.display_name = m.display_name;
  out.context_window = m.context_window;
  out.max_output_tokens = m.max_output_tokens;
  out.compaction_threshold = m.compaction_threshold;
  out.capabilities = {m.vision, m.thinking};
  out.pricing = m.pricing;
  out.default_params = m.default_params;
  out.sdk = m.kind.dialect ? config::Sdk::OpenAiGeneric : m.kind.sdk;
  if (auto entry = provider.models.find(std::string(model_id)); entry != provider.models.end()) {
    out.no_think_params = entry->second.no_think_params;
    out.tier = entry->second.tier;
    out.quotas = entry->second.quotas;
  }
  return out;
}

std::vector<api::ModelConfig> provider_model_entries(std::string_view provider_id,
                                                     const config::ProviderSettings& provider,
                                                     const config::AppConfig& config) {
  std::vector<api::ModelConfig> out;
  for (const auto& [model_id, settings] : provider.models)
    if (auto entry = provider_model_entry(provider_id, model_id, provider, config)) out.push_back(std::move(*entry));
  return out;
}

config::ProviderSettings provider_entry_or_default(std::optional<config::ProviderSettings> entry) {
  if (entry) return std::move(*entry);
  return config::ProviderSettings{};
}

}  // namespace vantro::engine
