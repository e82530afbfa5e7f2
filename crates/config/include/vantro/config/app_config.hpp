#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantro/config/checks.hpp"
#include "vantro/config/config_error.hpp"
#include "vantro/config/model_records.hpp"
#include "vantro/config/sections.hpp"

namespace vantro::config {

struct AppDirs;
struct PriceFile;
struct LoadedConfig;

// A provider's credential candidates in their text forms ("env:NAME", "keyring:NAME"), best
// first; environment variables only when the flag is set. Supplied by the credential layer.
using CredentialCandidates = std::function<std::vector<std::string>(std::string_view provider_id, bool include_env)>;

// One model made complete for calling.
struct ResolvedModel {
  struct Ref {
    std::string provider_id;
    std::string model_id;
    bool operator==(const Ref&) const = default;
  };
  Ref model_ref;
  std::string wire_model;
  std::string display_name;
  ProviderKind kind;
  std::optional<std::string> base_url;
  Wiring wiring;
  std::vector<std::string> credential_refs;
  std::uint64_t context_window = 0;
  std::uint64_t compaction_threshold = 0;
  std::optional<std::uint64_t> max_output_tokens;
  bool max_completion_tokens = false;
  bool plain_http_private_network = false;
  ThinkingCapability thinking;
  std::optional<bool> vision;
  std::optional<Pricing> pricing;
  JsonMap default_params;
  std::uint64_t layer_count = 0;
  bool operator==(const ResolvedModel&) const = default;
};

struct Resolution {
  ResolvedModel model;
  std::vector<std::string> warnings;
};

std::uint64_t fallback_context_window(Sdk sdk);
ThinkingCapability default_thinking(Sdk sdk);
// The context window times the clamped ratio, rounded, saturated.
std::uint64_t compaction_threshold_for(std::uint64_t context_window, float compact_ratio);
// A colon with at least one character before the first colon and one after it.
bool is_model_ref_text(std::string_view text);

// The effective configuration.
struct AppConfig {
  std::optional<Text> default_model;
  ProviderMap providers;
  std::map<std::string, RoleSettings> llm_roles;
  SessionConfig session;
  ContextConfig context;
  ToolsConfig tools;
  LogConfig log;
  CheckpointConfig checkpoint;
  WorktreeConfig worktree;
  CostConfig cost;
  LimitsConfig limits;
  MarketplaceConfig marketplace;
  bool auto_detect_env = true;
  std::uint64_t layer_count = 0;

  // Reads models.yaml, config.yaml and prices.json (see loading.hpp).
  [[nodiscard]] static std::expected<LoadedConfig, ConfigError> load(const AppDirs& dirs);

  void merge_config_file(ConfigFile file);

  // The first failing check, as ConfigError::Invalid.
  [[nodiscard]] std::expected<void, ConfigError> validate() const;

  [[nodiscard]] static std::expected<ResolvedModel, ConfigError> materialise(
      std::string_view provider_id, const ProviderSettings& provider, std::string_view model_id,
      const ModelSettings& model, std::uint64_t layer_count, float compact_ratio, bool auto_detect_env,
      const CredentialCandidates& candidates, std::vector<std::string>& warnings);

  [[nodiscard]] std::expected<Resolution, ConfigError> resolve_model(std::string_view reference,
                                                                     const CredentialCandidates& candidates) const;
  JsonMap no_think_params(std::string_view reference) const;
  // References of usable models (enabled, with a credential), main tier first.
  std::vector<std::string> sorted_models() const;

  bool operator==(const AppConfig&) const = default;
};

// Incoming providers in id order: existing ids merged, new ids inserted.
void merge_provider_maps(AppConfig& config, ProviderMap incoming);

// Lays each user entry of a built-in provider over the catalogue's entry (field by field, its
// models merged per id), and adds a built-in provider the user did not write when `available`
// says so.
void layer_builtin_providers(AppConfig& config, ProviderMap catalogue,
                             const std::function<bool(std::string_view provider_id)>& available);

// Prices of the snapshot over the providers' models; returns how many models changed.
std::size_t apply_price_snapshot(const PriceFile& prices, ProviderMap& providers);

}  // namespace vantro::config
