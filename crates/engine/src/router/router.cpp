// Choosing the model of a purpose: the chain, its expansion, the thinking rule and the parameter merges.

#include "vantro/engine/router.hpp"

#include <algorithm>

#include "vantro/config/loading.hpp"
#include "vantro/credential/credential_store.hpp"
#include "vantro/telemetry/logging.hpp"
#include "log_target.hpp"
#include "credentials/credential_candidates.hpp"

namespace vantro::engine {
namespace {

using Kind = common::Purpose::Kind;

std::vector<std::string> default_chain(Kind kind) {
  switch (kind) {
    case Kind::Title:
    case Kind::Approval:
    case Kind::Utility: return {"light", "session"};
    case Kind::Compaction:
    case Kind::ApprovalDeep: return {"main", "session"};
    case Kind::Main:
    case Kind::Agent: break;
  }
  return {"session"};
}

std::optional<config::Tier> tier_named(std::string_view entry) {
  if (entry == "light") return config::Tier::Light;
  if (entry == "main") return config::Tier::Main;
  if (entry == "thinking") return config::Tier::Thinking;
  return std::nullopt;
}

int tier_rank(const std::optional<config::Tier>& tier) {
  if (!tier) return 3;
  switch (*tier) {
    case config::Tier::Main: return 0;
    case config::Tier::Thinking: return 1;
    case config::Tier::Light: return 2;
  }
  return 3;
}

const config::RoleSettings* role_of(const config::AppConfig& config, const std::string& role) {
  auto it = config.llm_roles.find(role);
  return it == config.llm_roles.end() ? nullptr : &it->second;
}

bool thinking_allowed(const config::RoleSettings* role, Kind kind) {
  if (role && role->thinking) return *role->thinking == config::RoleThinking::On;
  return kind == Kind::Main || kind == Kind::Agent;
}

void merge_into(config::JsonMap& target, const config::JsonMap& source) {
  for (const auto& [key, value] : source) target.insert_or_assign(key, value);
}

}  // namespace

std::vector<std::string> purpose_chain(const config::AppConfig& config, const common::Purpose& purpose) {
  const auto* role = role_of(config, purpose.as_str());
  std::vector<std::string> chain;
  if (role && !role->models.empty()) {
    for (const auto& entry : role->models) chain.push_back(entry);
  } else {
    chain = default_chain(purpose.kind);
  }
  if (std::ranges::find(chain, "session") == chain.end()) chain.emplace_back("session");
  return chain;
}

std::vector<std::string> expand_chain_entry(const config::AppConfig& config, std::string_view entry,
                                            const std::optional<std::string>& pinned) {
  std::vector<std::string> out;
  if (auto tier = tier_named(entry)) {
    for (const auto& [provider_id, provider] : config.providers) {
      if (!provider.enabled) continue;
      for (const auto& [model_id, model] : provider.models)
        if (model.tier == tier) out.push_back(provider_id + ":" + model_id);
    }
    return out;
  }
  if (entry != "session") return {std::string(entry)};
  if (pinned) out.push_back(*pinned);
  if (config.default_model) out.push_back(*config.default_model);
  std::vector<std::pair<int, std::string>> ranked;
  for (const auto& [provider_id, provider] : config.providers) {
    if (!provider.enabled) continue;
    for (const auto& [model_id, model] : provider.models)
      ranked.emplace_back(tier_rank(model.tier), provider_id + ":" + model_id);
  }
  std::ranges::sort(ranked);
  for (auto& [rank, reference] : ranked) out.push_back(std::move(reference));
  return out;
}

Router::Router(SnapshotSource snapshots, std::shared_ptr<const credential::CredentialStore> credentials,
               std::shared_ptr<llm::Transport> transport)
    : snapshots_(std::move(snapshots)), credentials_(std::move(credentials)), transport_(std::move(transport)) {}

Router::Router(std::shared_ptr<const ConfigService> config,
               std::shared_ptr<const credential::CredentialStore> credentials,
               std::shared_ptr<llm::Transport> transport)
    : Router([config = std::move(config)] { return config->read_snapshot(); }, std::move(credentials),
             std::move(transport)) {}

std::expected<RoutedModel, EngineError> Router::select_model(const common::Purpose& purpose,
                                                             const std::optional<std::string>& pinned) const {
  const auto snapshot = config();
  const auto role_text = purpose.as_str();
  const auto* role = role_of(snapshot->config, role_text);
  const bool thinking = thinking_allowed(role, purpose.kind);
  std::vector<std::string> tried;
  for (const auto& entry : purpose_chain(snapshot->config, purpose)) {
    for (const auto& reference : expand_chain_entry(snapshot->config, entry, pinned)) {
      tried.push_back(reference);
      auto routed = try_reference(*snapshot, reference, purpose, thinking);
      if (routed) {
        routed->chain_entry = entry;
        return routed;
      }
      const auto why = routed.error().message();
      if (entry == "session" && pinned && reference == *pinned)
        telemetry::log(telemetry::Level::warn, kEngineLogTarget, "会话模型不可用（" + why + "），回退到默认模型链",
                       {{"role", role_text}, {"pinned", reference}});
      telemetry::log(telemetry::Level::debug, kEngineLogTarget, "候选不可用，继续往下试：" + why,
                     {{"role", role_text}, {"candidate", reference}});
    }
  }
  return std::unexpected(EngineError::model_unavailable(role_text, std::move(tried)));
}

std::expected<RoutedModel, EngineError> Router::try_reference(const ConfigSnapshot& snapshot,
                                                              const std::string& reference,
                                                              const common::Purpose& purpose,
                                                              bool thinking_allowed) const {
  auto resolved = snapshot.config.resolve_model(reference, provider_key_candidate_texts);
  if (!resolved) return std::unexpected(EngineError::config(std::move(resolved.error())));
  RoutedModel out;
  out.model = std::move(resolved->model);
  if (!thinking_allowed) merge_into(out.model.default_params, snapshot.config.no_think_params(reference));
  if (const auto* role = role_of(snapshot.config, purpose.as_str())) merge_into(out.model.default_params, role->params);
  auto client = client_for(out.model, reference, snapshot.revision);
  if (!client) return std::unexpected(std::move(client.error()));
  out.client = std::move(*client);
  out.thinking.mode = thinking_allowed ? llm::ThinkingMode::Default : llm::ThinkingMode::Off;
  return out;
}

}  // namespace vantro::engine
