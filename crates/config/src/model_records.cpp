#include "vantro/config/model_records.hpp"

#include <array>

namespace vantro::config {
namespace {

constexpr std::array<std::string_view, 12> kSdkNames = {
    "openai_generic", "openai_chat", "openai_responses", "deepseek",  "glm",    "dashscope",
    "qwen_local",     "openrouter",  "fireworks",        "anthropic", "gemini", "bedrock"};
constexpr std::array<std::string_view, 12> kSdkDisplay = {
    "OpenAiGeneric", "OpenAiChat", "OpenAiResponses", "DeepSeek",  "Glm",    "DashScope",
    "QwenLocal",     "OpenRouter", "Fireworks",       "Anthropic", "Gemini", "Bedrock"};

template <class T>
void fill(std::optional<T>& field, std::optional<T>& base) {
  if (!field && base) field = std::move(base);
}

void fill_map(JsonMap& map, JsonMap& base) {
  for (auto& [key, value] : base) map.try_emplace(key, std::move(value));
}

}  // namespace

std::string_view to_string(Sdk sdk) { return kSdkNames[static_cast<std::size_t>(sdk)]; }
std::string_view display_name(Sdk sdk) { return kSdkDisplay[static_cast<std::size_t>(sdk)]; }

std::optional<Sdk> sdk_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kSdkNames.size(); ++i) {
    if (kSdkNames[i] == name) return static_cast<Sdk>(i);
  }
  return std::nullopt;
}

std::string_view to_string(Tier tier) {
  constexpr std::array<std::string_view, 3> names = {"light", "main", "thinking"};
  return names[static_cast<std::size_t>(tier)];
}

std::string_view to_string(Effort effort) {
  constexpr std::array<std::string_view, 6> names = {"minimal", "low", "medium", "high", "xhigh", "max"};
  return names[static_cast<std::size_t>(effort)];
}

std::string_view to_string(QuotaMetric metric) {
  constexpr std::array<std::string_view, 5> names = {"input_tokens", "output_tokens", "total_tokens", "cost_usd",
                                                     "requests"};
  return names[static_cast<std::size_t>(metric)];
}

std::string_view to_string(QuotaPeriod period) {
  constexpr std::array<std::string_view, 3> names = {"day", "week", "month"};
  return names[static_cast<std::size_t>(period)];
}

std::string_view to_string(WeekStart start) { return start == WeekStart::Mon ? "mon" : "sun"; }

void ModelSettings::merge(ModelSettings base) {
  fill(wire_model, base.wire_model);
  fill(display_name, base.display_name);
  fill(context_window, base.context_window);
  fill(max_output_tokens, base.max_output_tokens);
  fill(max_completion_tokens, base.max_completion_tokens);
  fill(compaction_threshold, base.compaction_threshold);
  fill(tier, base.tier);
  fill(vision, base.vision);
  fill(thinking, base.thinking);
  fill(pricing, base.pricing);
  fill(sdk, base.sdk);
  if (quotas.empty()) quotas = std::move(base.quotas);
  fill_map(default_params, base.default_params);
  fill_map(no_think_params, base.no_think_params);
}

void ProviderSettings::merge(ProviderSettings overlay) {
  if (overlay.sdk) sdk = overlay.sdk;
  if (overlay.base_url) base_url = std::move(overlay.base_url);
  if (overlay.guide_url) guide_url = std::move(overlay.guide_url);
  if (overlay.wiring.sets_anything()) wiring = std::move(overlay.wiring);
  if (overlay.generic) generic = std::move(overlay.generic);
  if (overlay.plain_http_private_network) plain_http_private_network = overlay.plain_http_private_network;
  enabled = overlay.enabled;
  for (auto& [key, value] : overlay.default_params) default_params.insert_or_assign(key, std::move(value));
  for (auto& [id, model] : overlay.models) models.insert_or_assign(id, std::move(model));
  if (!overlay.quotas.empty()) quotas = std::move(overlay.quotas);
}

}  // namespace vantro::config
