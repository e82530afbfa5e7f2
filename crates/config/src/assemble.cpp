#include "vantro/config/loading.hpp"

namespace vantro::config {
namespace {
constexpr std::string_view kCataloguePrefix = "内置模型目录解析失败：";
}  // namespace

AssembledConfig assemble_config_with(LoadedConfig loaded, std::expected<ModelsFile, ConfigError> catalogue,
                                     const std::function<bool(std::string_view)>& credential_present) {
  AssembledConfig out;
  auto& config = out.config;
  config.layer_count = 1;
  config.auto_detect_env = loaded.models && loaded.models->auto_detect_env ? *loaded.models->auto_detect_env : true;
  if (loaded.models) {
    merge_provider_maps(config, std::move(loaded.models->providers));
    ++config.layer_count;
  }
  if (loaded.config) config.merge_config_file(std::move(*loaded.config));

  if (catalogue) {
    apply_price_snapshot(loaded.prices, catalogue->providers);
    layer_builtin_providers(config, std::move(catalogue->providers), credential_present);
  } else {
    std::string_view reason = catalogue.error().text;
    if (reason.starts_with(kCataloguePrefix)) reason.remove_prefix(kCataloguePrefix.size());
    out.warnings.push_back("内置模型目录解析失败，已忽略：" + std::string(reason));
  }
  for (auto& [id, provider] : config.providers) {
    provider.has_credential = credential_present && credential_present(id);
  }
  return out;
}

}  // namespace vantro::config
