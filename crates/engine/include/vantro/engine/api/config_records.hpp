#pragma once
// Requests and replies of the configuration operations of the engine interface: the configuration view,
// the provider catalogue, the section update and the provider edits.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vantro/codec/declared_codec.hpp"
#include "vantro/codec/describe.hpp"
#include "vantro/codec/timestamp.hpp"
#include "vantro/config/codecs.hpp"
#include "vantro/config/json.hpp"
#include "vantro/config/model_records.hpp"
#include "vantro/config/sections.hpp"

namespace vantro::engine::api {

enum class ProviderOrigin { builtin, user };
constexpr auto describe(codec::tag_t<ProviderOrigin>) {
  return codec::unit_enum<ProviderOrigin>("ProviderOrigin", "builtin", "user");
}

// One model of a provider as the settings page shows it.
struct ModelCapabilities {
  std::optional<bool> vision{};
  config::ThinkingCapability thinking{};
};
constexpr auto describe(codec::tag_t<ModelCapabilities>) {
  using namespace codec;
  using R = ModelCapabilities;
  return record<R>("ModelCapabilities", omissible("vision", &R::vision), defaulted("thinking", &R::thinking));
}
struct ModelConfig {
  std::string model_id{};
  std::optional<std::string> wire_model{};
  std::optional<std::string> display_name{};
  std::uint64_t context_window = 0;
  std::optional<std::uint64_t> max_output_tokens{};
  std::optional<std::uint64_t> compaction_threshold{};
  ModelCapabilities capabilities{};
  std::optional<config::Pricing> pricing{};
  config::JsonMap default_params{};
  config::JsonMap no_think_params{};
  std::optional<config::Tier> tier{};
  std::optional<config::Sdk> sdk{};
  std::vector<config::QuotaConfig> quotas{};
};
constexpr auto describe(codec::tag_t<ModelConfig>) {
  using namespace codec;
  using R = ModelConfig;
  return record<R>("ModelConfig", required("model_id", &R::model_id), omissible("wire_model", &R::wire_model),
                   omissible("display_name", &R::display_name), required("context_window", &R::context_window),
                   omissible("max_output_tokens", &R::max_output_tokens),
                   omissible("compaction_threshold", &R::compaction_threshold),
                   defaulted("capabilities", &R::capabilities), omissible("pricing", &R::pricing),
                   omissible("default_params", &R::default_params), omissible("no_think_params", &R::no_think_params),
                   omissible("tier", &R::tier), omissible("sdk", &R::sdk), omissible("quotas", &R::quotas));
}

// One enabled provider of the view or the catalogue.
struct ProviderConfig {
  std::string provider_id{};
  config::Sdk sdk = config::Sdk::OpenAiChat;  // an entry without one is spoken to in this dialect
  std::optional<std::string> base_url{};
  std::optional<std::string> guide_url{};
  std::vector<std::string> credential_refs{};  // "env:NAME" / "keyring:NAME", best first
  std::optional<config::GenericOpenAiDialect> generic{};
  config::Wiring wiring{};
  config::JsonMap default_params{};
  std::vector<config::QuotaConfig> quotas{};
  std::vector<ModelConfig> models{};
  ProviderOrigin origin = ProviderOrigin::builtin;
  // The configuration's runtime flag of the provider (one of its credential candidates is present), which
  // the settings page shows: last, defaulted and left out when false, so the view's own eleven-element form
  // still reads and a bare entry is written with its four keys.
  bool has_credential = false;
};
constexpr auto describe(codec::tag_t<ProviderConfig>) {
  using namespace codec;
  using R = ProviderConfig;
  return record<R>("ProviderConfig", required("provider_id", &R::provider_id), required("sdk", &R::sdk),
                   omissible("base_url", &R::base_url), omissible("guide_url", &R::guide_url),
                   omissible("credential_refs", &R::credential_refs), omissible("generic", &R::generic),
                   defaulted("wiring", &R::wiring).omit_when_default(), omissible("default_params", &R::default_params),
                   omissible("quotas", &R::quotas), defaulted("models", &R::models), defaulted("origin", &R::origin),
                   omissible("has_credential", &R::has_credential));
}

struct SettingsView {
  config::SessionConfig session{};
  config::ContextConfig context{};
  config::ToolsConfig tools{};
  config::LogConfig log{};
  config::CheckpointConfig checkpoint{};
  config::WorktreeConfig worktree{};
  config::CostConfig cost{};
  config::LimitsConfig limits{};
  bool auto_detect_env = true;
};
constexpr auto describe(codec::tag_t<SettingsView>) {
  using namespace codec;
  using R = SettingsView;
  return record<R>("SettingsView", required("session", &R::session), required("context", &R::context),
                   required("tools", &R::tools), required("log", &R::log), required("checkpoint", &R::checkpoint),
                   required("worktree", &R::worktree), required("cost", &R::cost), required("limits", &R::limits),
                   required("auto_detect_env", &R::auto_detect_env));
}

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
constexpr auto describe(codec::tag_t<ConfigView>) {
  using namespace codec;
  using R = ConfigView;
  return record<R>("ConfigView", required("providers", &R::providers), nullable("default_model", &R::default_model),
                   required("settings", &R::settings), required("llm_roles", &R::llm_roles),
                   required("global_path", &R::global_path), required("models_path", &R::models_path),
                   omissible("warnings", &R::warnings), required("revision", &R::revision));
}

struct PriceSnapshot {
  std::string source{};
  codec::Timestamp fetched_at{};  // the epoch start when the stored text does not parse
  std::uint32_t models = 0;
};
constexpr auto describe(codec::tag_t<PriceSnapshot>) {
  using namespace codec;
  using R = PriceSnapshot;
  return record<R>("PriceSnapshot", required("source", &R::source), required("fetched_at", &R::fetched_at),
                   required("models", &R::models));
}
struct ProviderCatalog {
  std::vector<ProviderConfig> providers{};
  std::optional<PriceSnapshot> prices{};
};
constexpr auto describe(codec::tag_t<ProviderCatalog>) {
  using namespace codec;
  using R = ProviderCatalog;
  return record<R>("ProviderCatalog", required("providers", &R::providers), omissible("prices", &R::prices));
}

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
  // Turning full authorization on needs this set as well: it is never switched by a section sent whole
  // for another change. A key of the object form only; the array form holds the twelve above.
  bool confirm_god_mode = false;
};
constexpr auto describe(codec::tag_t<ConfigUpdateReq>) {
  using namespace codec;
  using R = ConfigUpdateReq;
  return record<R>("ConfigUpdateReq", omissible("default_model", &R::default_model), omissible("session", &R::session),
                   omissible("context", &R::context), omissible("tools", &R::tools), omissible("log", &R::log),
                   omissible("checkpoint", &R::checkpoint), omissible("worktree", &R::worktree),
                   omissible("cost", &R::cost), omissible("limits", &R::limits),
                   omissible("auto_detect_env", &R::auto_detect_env), omissible("llm_roles", &R::llm_roles),
                   omissible("expected_revision", &R::expected_revision),
                   omissible("confirm_god_mode", &R::confirm_god_mode).only_keyed());
}

// `provider`: the call must create a new provider; `model`: it must add a new model to a provider of the user.
enum class CreateScope { provider, model };
constexpr auto describe(codec::tag_t<CreateScope>) {
  return codec::unit_enum<CreateScope>("ConfigCreateScope", "provider", "model");
}

struct OpenAiCompatibleProviderReq {
  std::string provider_id{};
  std::string base_url{};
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
constexpr auto describe(codec::tag_t<OpenAiCompatibleProviderReq>) {
  using namespace codec;
  using R = OpenAiCompatibleProviderReq;
  return record<R>("OpenAiCompatibleProviderReq", required("provider_id", &R::provider_id),
                   required("base_url", &R::base_url), omissible("model_id", &R::model_id),
                   omissible("wire_model", &R::wire_model), omissible("display_name", &R::display_name),
                   omissible("context_window", &R::context_window),
                   omissible("max_output_tokens", &R::max_output_tokens), omissible("sdk", &R::sdk),
                   omissible("generic", &R::generic), defaulted("wiring", &R::wiring).omit_when_default(),
                   omissible("provider_default_params", &R::provider_default_params),
                   omissible("model_default_params", &R::model_default_params),
                   omissible("no_think_params", &R::no_think_params), omissible("vision", &R::vision),
                   omissible("thinking", &R::thinking), omissible("pricing", &R::pricing), omissible("tier", &R::tier),
                   omissible("create_scope", &R::create_scope), omissible("expected_revision", &R::expected_revision));
}
struct ConfigRemoveProviderReq {
  std::string provider_id{};
  std::optional<std::string> model_id{};
  std::optional<std::uint64_t> expected_revision{};
};
constexpr auto describe(codec::tag_t<ConfigRemoveProviderReq>) {
  using namespace codec;
  using R = ConfigRemoveProviderReq;
  return record<R>("ConfigRemoveProviderReq", required("provider_id", &R::provider_id),
                   omissible("model_id", &R::model_id), omissible("expected_revision", &R::expected_revision));
}

}  // namespace vantro::engine::api

// Their codecs are compiled once, in the engine (src/api/, one source per group of headers).
VANTRO_CODEC_DECLARE(vantro::engine::api::ModelCapabilities);
VANTRO_CODEC_DECLARE(vantro::engine::api::ModelConfig);
VANTRO_CODEC_DECLARE(vantro::engine::api::ProviderConfig);
VANTRO_CODEC_DECLARE(vantro::engine::api::SettingsView);
VANTRO_CODEC_DECLARE(vantro::engine::api::ConfigView);
VANTRO_CODEC_DECLARE(vantro::engine::api::PriceSnapshot);
VANTRO_CODEC_DECLARE(vantro::engine::api::ProviderCatalog);
VANTRO_CODEC_DECLARE(vantro::engine::api::ConfigUpdateReq);
VANTRO_CODEC_DECLARE(vantro::engine::api::OpenAiCompatibleProviderReq);
VANTRO_CODEC_DECLARE(vantro::engine::api::ConfigRemoveProviderReq);
