#include "vantro/codec/codec.hpp"
#include "vantro/config/prices.hpp"

#include <cmath>

#include "config_files.hpp"
#include "config_log.hpp"
#include "vantro/config/app_dirs.hpp"
#include "vantro/config/codecs.hpp"

namespace vantro::config {
namespace {

// A price as one: a server that sends a negative or endless one is not believed.
std::optional<double> number(const codec::JsonDocument& object, std::string_view key) {
  const auto* value = object.find(key);
  if (!value || !value->is_number()) return std::nullopt;
  const double price = value->as_double();
  if (!std::isfinite(price) || price < 0) return std::nullopt;
  return price;
}

const codec::JsonDocument* object_member(const codec::JsonDocument& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto* value = object.find(key);
  return value && value->is_object() ? value : nullptr;
}

}  // namespace

std::optional<PriceFile> load_price_snapshot(const AppDirs& dirs) {
  auto path = dirs.data_dir / "prices.json";
  auto text = detail::read_text_file(path);
  if (!text || !*text) return std::nullopt;
  auto read = codec::read_json<PriceFile>(**text);
  if (!read) {
    detail::warn("价格快照解析失败，已忽略：" + read.error().message(), {{"path", path.string()}});
    return std::nullopt;
  }
  return std::move(*read);
}

std::expected<void, ConfigError> PriceFile::save(const AppDirs& dirs) const {
  auto path = dirs.data_dir / "prices.json";
  std::string text = codec::write_json_pretty(*this);
  return detail::update_file_atomically(
      path, [&](const std::optional<std::string>&) { return std::expected<std::string, ConfigError>(text); });
}

std::optional<std::string_view> price_catalogue_vendor(std::string_view provider_id) {
  static constexpr std::pair<std::string_view, std::string_view> vendors[] = {
      {"anthropic", "anthropic"},   {"openai", "openai"}, {"deepseek", "deepseek"},
      {"openrouter", "openrouter"}, {"xai", "xai"},       {"groq", "groq"},
      {"dashscope", "alibaba"},     {"glm", "zhipuai"},   {"gemini", "google"},
  };
  for (const auto& [id, vendor] : vendors) {
    if (id == provider_id) return vendor;
  }
  return std::nullopt;
}

std::map<std::string, Pricing> price_snapshot_from_price_catalogue(
    const JsonValue& catalogue, const std::map<std::string, ProviderSettings>& providers) {
  std::map<std::string, Pricing> out;
  for (const auto& [provider_id, provider] : providers) {
    auto vendor = price_catalogue_vendor(provider_id);
    if (!vendor) continue;
    const auto* listed = object_member(catalogue, *vendor);
    const auto* models = listed ? object_member(*listed, "models") : nullptr;
    if (!models) continue;
    for (const auto& [model_id, model] : provider.models) {
      const auto* entry = object_member(*models, model_id);
      const auto* cost = entry ? object_member(*entry, "cost") : nullptr;
      if (!cost) continue;
      auto input = number(*cost, "input");
      auto output = number(*cost, "output");
      if (!input || !output) continue;
      out.emplace(provider_id + ":" + model_id,
                  Pricing{*input, number(*cost, "cache_read"), number(*cost, "cache_write"), *output, "USD"});
    }
  }
  return out;
}

}  // namespace vantro::config
