#include "vantro/config/app_config.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "vantro/config/prices.hpp"
#include "vantro/common/utf8.hpp"

namespace vantro::config {

std::uint64_t fallback_context_window(Sdk sdk) {
  switch (sdk) {
    case Sdk::OpenAiGeneric: return 32000;
    case Sdk::OpenAiChat: return 128000;
    case Sdk::OpenAiResponses: return 128000;
    case Sdk::DeepSeek: return 64000;
    case Sdk::Glm: return 64000;
    case Sdk::DashScope: return 64000;
    case Sdk::QwenLocal: return 32000;
    case Sdk::OpenRouter: return 64000;
    case Sdk::Fireworks: return 64000;
    case Sdk::Anthropic: return 200000;
    case Sdk::Gemini: return 128000;
    case Sdk::Bedrock: return 200000;
  }
  return 32000;
}

ThinkingCapability default_thinking(Sdk sdk) {
  ThinkingCapability thinking;
  thinking.supported = !(sdk == Sdk::OpenAiGeneric || sdk == Sdk::OpenAiChat || sdk == Sdk::Fireworks);
  return thinking;
}

std::uint64_t compaction_threshold_for(std::uint64_t context_window, float compact_ratio) {
  float ratio = compact_ratio;
  if (!std::isnan(ratio)) ratio = std::clamp(ratio, 0.1f, 0.95f);
  double value = std::round(static_cast<double>(ratio) * static_cast<double>(context_window));
  if (std::isnan(value) || value <= 0) return 0;
  if (value >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

bool is_model_ref_text(std::string_view text) {
  auto colon = text.find(':');
  return colon != std::string_view::npos && colon != 0 && colon + 1 != text.size();
}

void AppConfig::merge_config_file(ConfigFile file) {
  if (file.default_model) default_model = std::move(file.default_model);
  merge_provider_maps(*this, std::move(file.providers));
  for (auto& [name, role] : file.llm_roles) llm_roles.insert_or_assign(name, std::move(role));
  if (file.session) session = std::move(*file.session);
  if (file.context) context = *file.context;
  if (file.tools) tools = std::move(*file.tools);
  if (file.log) log = std::move(*file.log);
  if (file.checkpoint) checkpoint = std::move(*file.checkpoint);
  if (file.worktree) worktree = std::move(*file.worktree);
  if (file.cost) cost = std::move(*file.cost);
  if (file.limits) limits = *file.limits;
  if (file.marketplace) {
    if (file.marketplace->github_release_mirror) {
      marketplace.github_release_mirror = std::move(file.marketplace->github_release_mirror);
    }
    if (file.marketplace->node_dist_mirror) {
      marketplace.node_dist_mirror = std::move(file.marketplace->node_dist_mirror);
    }
  }
  ++layer_count;
}

void merge_provider_maps(AppConfig& config, ProviderMap incoming) {
  for (auto& [id, provider] : incoming) {
    auto it = config.providers.find(id);
    if (it == config.providers.end()) {
      config.providers.emplace(id, std::move(provider));
    } else {
      it->second.merge(std::move(provider));
    }
  }
}

void layer_builtin_providers(AppConfig& config, ProviderMap catalogue,
                             const std::function<bool(std::string_view)>& available) {
  for (auto& [id, builtin] : catalogue) {
    auto it = config.providers.find(id);
    if (it == config.providers.end()) {
      if (available && available(id)) config.providers.emplace(id, std::move(builtin));
      continue;
    }
    // The user's entry wins field by field; each user model is completed from the catalogue's
    // model of the same id, and the catalogue's other models stay.
    ProviderSettings user = std::move(it->second);
    auto user_models = std::move(user.models);
    user.models.clear();
    bool has_credential = user.has_credential;
    ProviderSettings layered = std::move(builtin);
    layered.merge(std::move(user));
    layered.has_credential = has_credential;
    for (auto& [model_id, model] : user_models) {
      auto base = layered.models.find(model_id);
      if (base != layered.models.end()) model.merge(std::move(base->second));
      layered.models.insert_or_assign(model_id, std::move(model));
    }
    it->second = std::move(layered);
  }
}

std::size_t apply_price_snapshot(const PriceFile& prices, ProviderMap& providers) {
  std::size_t changed = 0;
  for (auto& [provider_id, provider] : providers) {
    for (auto& [model_id, model] : provider.models) {
      auto it = prices.prices.find(provider_id + ":" + model_id);
      if (it == prices.prices.end()) continue;
      model.pricing = it->second;
      ++changed;
    }
  }
  return changed;
}

std::expected<ResolvedModel, ConfigError> AppConfig::materialise(
    std::string_view provider_id, const ProviderSettings& provider, std::string_view model_id,
    const ModelSettings& model, std::uint64_t layer_count, float compact_ratio, bool auto_detect_env,
    const CredentialCandidates& candidates, std::vector<std::string>& warnings) {
  auto sdk = model.sdk ? model.sdk : provider.sdk;
  if (!sdk) return std::unexpected(ConfigError::provider("provider " + std::string(provider_id) + " 缺少 sdk"));
  auto kind = validate_provider_generic(*sdk, provider.generic);
  if (auto* refusal = std::get_if<std::string>(&kind)) {
    return std::unexpected(ConfigError::provider("provider " + std::string(provider_id) + ": " + *refusal));
  }

  ResolvedModel out;
  out.model_ref = {std::string(provider_id), std::string(model_id)};
  out.wire_model = model.wire_model.value_or(std::string(model_id));
  out.display_name = model.display_name.value_or(std::string(provider_id) + ":" + std::string(model_id));
  out.kind = std::get<ProviderKind>(std::move(kind));
  out.base_url = provider.base_url;
  out.wiring = provider.wiring;
  if (candidates) out.credential_refs = candidates(provider_id, auto_detect_env);
  if (model.context_window) {
    out.context_window = *model.context_window;
  } else {
    out.context_window = fallback_context_window(*sdk);
    warnings.push_back(std::string(provider_id) + ":" + std::string(model_id) +
                       " 没有配 context_window，回落到保守值 " + std::to_string(out.context_window) +
                       "；配上真实窗口可以少压缩几次");
  }
  out.compaction_threshold = model.compaction_threshold ? *model.compaction_threshold
                                                        : compaction_threshold_for(out.context_window, compact_ratio);
  out.max_output_tokens = model.max_output_tokens;
  out.max_completion_tokens = model.max_completion_tokens.value_or(false);
  out.plain_http_private_network = provider.plain_http_private_network.value_or(false);
  out.thinking = model.thinking.value_or(default_thinking(*sdk));
  out.vision = model.vision;
  out.pricing = model.pricing;
  out.default_params = provider.default_params;
  for (const auto& [key, value] : model.default_params) out.default_params.insert_or_assign(key, value);
  out.layer_count = layer_count;
  return out;
}

std::expected<Resolution, ConfigError> AppConfig::resolve_model(std::string_view reference,
                                                                const CredentialCandidates& candidates) const {
  auto colon = reference.find(':');
  if (colon == std::string_view::npos) {
    return std::unexpected(ConfigError::model_not_found(std::string(reference)));
  }
  auto provider_id = reference.substr(0, colon);
  auto model_id = reference.substr(colon + 1);
  auto provider = providers.find(std::string(provider_id));
  if (provider == providers.end()) return std::unexpected(ConfigError::model_not_found(std::string(reference)));
  if (!provider->second.enabled) {
    return std::unexpected(ConfigError::provider("provider " + std::string(provider_id) + " 已被 disable"));
  }
  auto model = provider->second.models.find(std::string(model_id));
  if (model == provider->second.models.end()) {
    return std::unexpected(ConfigError::model_not_found(std::string(reference)));
  }
  Resolution resolution;
  auto resolved = materialise(provider_id, provider->second, model_id, model->second, layer_count,
                              context.compact_ratio, auto_detect_env, candidates, resolution.warnings);
  if (!resolved) return std::unexpected(resolved.error());
  resolution.model = std::move(*resolved);
  return resolution;
}

JsonMap AppConfig::no_think_params(std::string_view reference) const {
  auto colon = reference.find(':');
  if (colon == std::string_view::npos) return {};
  auto provider = providers.find(std::string(reference.substr(0, colon)));
  if (provider == providers.end()) return {};
  auto model = provider->second.models.find(std::string(reference.substr(colon + 1)));
  if (model == provider->second.models.end()) return {};
  return model->second.no_think_params;
}

std::vector<std::string> AppConfig::sorted_models() const {
  std::vector<std::pair<int, std::string>> ranked;
  for (const auto& [provider_id, provider] : providers) {
    if (!provider.enabled || !provider.has_credential) continue;
    for (const auto& [model_id, model] : provider.models) {
      int rank = 3;
      if (model.tier) {
        switch (*model.tier) {
          case Tier::Main: rank = 0; break;
          case Tier::Thinking: rank = 1; break;
          case Tier::Light: rank = 2; break;
        }
      }
      ranked.emplace_back(rank, provider_id + ":" + model_id);
    }
  }
  std::stable_sort(ranked.begin(), ranked.end());
  std::vector<std::string> out;
  out.reserve(ranked.size());
  for (auto& [rank, text] : ranked) out.push_back(std::move(text));
  return out;
}

std::expected<void, ConfigError> AppConfig::validate() const {
  auto fail = [](std::string message) { return std::unexpected(ConfigError::invalid(std::move(message))); };

  float ratio = context.compact_ratio;
  if (!(ratio >= 0.1f && ratio <= 0.95f)) {
    return fail("context.compact_ratio 必须在 0.1..=0.95 之间，收到 " + format_number(ratio));
  }
  if (context.tail_turns < 1) return fail("context.tail_turns 至少为 1，否则压缩会把当前工具链也吃掉");
  if (checkpoint.enabled) {
    if (checkpoint.max_file_size_mb == 0) return fail("checkpoint.max_file_size_mb 为 0 会让所有文件都被跳过");
    if (checkpoint.budget_gb == 0) return fail("checkpoint.budget_gb 为 0 会让快照永远超预算");
  }
  if (common::trim_unicode_white_space(worktree.dir).empty()) return fail("worktree.dir 不能是空的");
  if (auto message = validate_display_currency(cost)) return fail(*message);
  if (limits.max_rounds < 1) return fail("limits.max_rounds 至少为 1，否则一轮都跑不了");
  if (limits.max_depth < 1) return fail("limits.max_depth 至少为 1（不想要 sub-agent 就别启用那个工具）");
  if (auto message = validate_web_search_provider(tools.web_search)) return fail(*message);
  for (const auto& [provider_id, provider] : providers) {
    for (const auto& quota : provider.quotas) {
      if (auto message = validate_quota(quota)) return fail("providers." + provider_id + ".quotas: " + *message);
    }
    for (const auto& [model_id, model] : provider.models) {
      for (const auto& quota : model.quotas) {
        if (auto message = validate_quota(quota)) {
          return fail("providers." + provider_id + ".models." + model_id + ".quotas: " + *message);
        }
      }
    }
  }
  for (const auto& [role, settings] : llm_roles) {
    for (const auto& entry : settings.models) {
      if (entry == "main" || entry == "light" || entry == "thinking" || entry == "session") continue;
      if (!is_model_ref_text(entry)) {
        return fail("llm_roles." + role + ".models 的点名模型必须是 provider:model 形式，收到 " + entry);
      }
    }
  }
  if (default_model && !is_model_ref_text(*default_model)) {
    return fail("default_model 必须是 provider:model 形式，收到 " + *default_model);
  }
  return {};
}

}  // namespace vantro::config
