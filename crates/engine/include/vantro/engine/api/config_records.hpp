#pragma once
// Requests and replies of the configuration operations of the engine interface: the configuration view,
// the provider catalogue, the section update and the provider edits.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vantro/config/json.hpp"
#include "vantro/config/model_records.hpp"
#include "vantro/config/sections.hpp"

namespace vantro::engine::api {

enum class ProviderOrigin { builtin, user };

// One model of a provider as the settings page shows it.
struct ModelCapabilities {
  std::optional<bool> vision{};
  config::ThinkingCapability thinking{};
};
struct ModelConfig {
  std::string model_id{};
  std::string wire_model{};
  std::string display_name{};
  std::uint64_t context_window = 0;
  std::optional<std::uint64_t> max_output_tokens{};
  std::uint64_t compaction_threshold = 0;
  ModelCapabilities capabilities{};
  std::optional<config::Pricing> pricing{};
  config::JsonMap default_params{};
  std::optional<config::JsonMap> no_think_params{};
  std::optional<config::Tier> tier{};
  std::string sdk{};
  std::vector<config::QuotaConfig> quotas{};
};

// One enabled provider of the view or the catalogue.
struct ProviderConfig {
  std::string provider_id{};
  std::optional<config::Sdk> sdk{};
  std::optional<std::string> base_url{};
  std::optional<std::string> guide_url{};
  bool has_credential = false;
  std::vector<std::string> credential_refs{};  // "env:NAME" / "keyring:NAME", best first
  ProviderOrigin origin = ProviderOrigin::builtin;
  std::vector<ModelConfig> models{};
};

struct SettingsView {
  config::SessionConfig session{};
  config::ContextConfig context{};
  config::ToolsConfig tools{};
  config::LogConfig log{};
  config::CheckpointConfig checkpoint{};
  config::WorktreeConfig worktree{};
  config::CostConfig cost{};
  config::LimitsConfig limits{};
  config::MarketplaceConfig marketplace{};
  bool auto_detect_env = true;
};

struct ConfigView {
  std::vector<ProviderConfig> providers{};  // ascending provider id
  std::optional<std::string> default_model{};
  SettingsView settings{};
  std::map<std::string, config::RoleSettings> llm_roles{};
  std::string global_path{};  // <config>/config.yaml
  std::string models_path{};  // <config>/models.yaml
  std::vector<std::string> warnings{};
  std::uint64_t revision = 0;
};

struct PriceSnapshot {
  std::string source{};
  std::string fetched_at{};  // RFC 3339; the epoch start when the stored text does not parse
  std::uint64_t models = 0;
};
struct ProviderCatalog {
  std::vector<ProviderConfig> providers{};
  std::optional<PriceSnapshot> prices{};
};

// Sections to replace whole; absent ones stay. `expected_revision` guards against a lost update.
struct ConfigUpdateReq {
  std::optional<std::string> default_model{};
  std::optional<config::SessionConfig> session{};
  std::optional<config::ContextConfig> context{};
  std::optional<config::ToolsConfig> tools{};
  std::optional<config::LogConfig> log{};
  std::optional<config::CheckpointConfig> checkpoint{};
  std::optional<config::WorktreeConfig> worktree{};
  std::optional<config::CostConfig> cost{};
  std::optional<config::LimitsConfig> limits{};
  std::optional<bool> auto_detect_env{};
  std::optional<std::map<std::string, config::RoleSettings>> llm_roles{};
  std::optional<std::uint64_t> expected_revision{};
};

enum class CreateScope { user, project };

struct OpenAiCompatibleProviderReq {
  std::string provider_id{};
  std::optional<std::string> base_url{};
  std::optional<std::string> model_id{};
  std::optional<std::string> wire_model{};
  std::optional<std::string> display_name{};
  std::optional<std::uint64_t> context_window{};
  std::optional<std::uint64_t> max_output_tokens{};
  std::optional<config::Sdk> sdk{};
  std::optional<config::GenericOpenAiDialect> generic{};
  std::optional<config::Wiring> wiring{};
  std::optional<config::JsonMap> provider_default_params{};
  std::optional<config::JsonMap> model_default_params{};
  std::optional<config::JsonMap> no_think_params{};
  std::optional<bool> vision{};
  std::optional<config::ThinkingCapability> thinking{};
  std::optional<config::Pricing> pricing{};
  std::optional<config::Tier> tier{};
  std::optional<CreateScope> create_scope{};
  std::optional<std::uint64_t> expected_revision{};
};
struct ConfigRemoveProviderReq {
  std::string provider_id{};
  std::optional<std::string> model_id{};
  std::optional<std::uint64_t> expected_revision{};
};

}  // namespace vantro::engine::api
