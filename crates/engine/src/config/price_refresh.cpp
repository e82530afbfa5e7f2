// The built-in catalogue as the settings page shows it, and the refresh of its prices from the public
// price catalogue.

#include <date/date.h>

#include <chrono>

#include "config_change.hpp"
#include "reply_of.hpp"
#include "vantro/codec/codec.hpp"
#include "vantro/common/ascii.hpp"
#include "vantro/common/atomic_file.hpp"
#include "vantro/common/plugin_servers.hpp"
#include "vantro/config/codecs.hpp"
#include "vantro/config/loading.hpp"
#include "vantro/config/prices.hpp"
#include "vantro/llm/transport.hpp"

namespace vantro::engine {
namespace {

transcript::ApiError price_refused(std::string text) {
  return api_error_from(EngineError::invalid_argument(std::move(text)));
}

// The prices drive budget enforcement: they come over TLS, or from this machine when that was allowed.
bool fetchable(const PriceSource& source) {
  const std::string url = common::ascii_lower(source.url);
  if (url.starts_with("https://")) return true;
  return source.allow_loopback_http && common::is_loopback_http(url);
}

// The data folder may be the configuration folder, whose lock the change already holds: taking it again
// through another descriptor would wait on itself for ever.
std::expected<void, config::ConfigError> save_prices(const config::PriceFile& file, const config::AppDirs& dirs) {
  std::error_code ec;
  if (!std::filesystem::equivalent(dirs.data_dir, dirs.config_dir, ec)) return file.save(dirs);
  const auto path = dirs.data_dir / "prices.json";
  if (auto written = common::write_file_atomic(path, codec::write_json_pretty(file)); !written)
    return std::unexpected(config::ConfigError::io(path, written.error().code));
  return {};
}

std::string now_rfc3339() {
  return date::format("%FT%TZ", std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
}

}  // namespace

std::expected<api::ProviderCatalog, EngineError> ConfigService::load_config_documents(
    const ConfigSnapshot& snapshot) const {
  auto loaded = config::load_config(dirs_);
  auto catalogue = config::builtin_model_catalogue();
  if (!catalogue) return std::unexpected(EngineError::config(std::move(catalogue.error())));
  const bool has_prices = loaded && !loaded->prices.prices.empty();
  if (has_prices) config::apply_price_snapshot(loaded->prices, catalogue->providers);
  const bool auto_detect_env = catalogue->auto_detect_env.value_or(snapshot.config.auto_detect_env);
  config::AppConfig only_catalogue;
  only_catalogue.auto_detect_env = auto_detect_env;
  config::merge_provider_maps(only_catalogue, std::move(catalogue->providers));
  api::ProviderCatalog out;
  out.providers = provider_view_entries(only_catalogue, {}, auto_detect_env);
  if (has_prices) {
    codec::Timestamp fetched_at{};
    std::string unreadable;
    if (!codec::parse_rfc3339(loaded->prices.fetched_at, fetched_at, unreadable)) fetched_at = {};
    out.prices =
        api::PriceSnapshot{loaded->prices.source, fetched_at, static_cast<std::uint32_t>(loaded->prices.prices.size())};
  }
  return out;
}

Reply<api::ProviderCatalog> ConfigService::config_catalog() {
  return reply_of(load_config_documents(*read_snapshot()));
}

Reply<api::ProviderCatalog> ConfigService::config_refresh_prices() {
  const PriceSource source = prices_;
  if (!source.transport) return std::unexpected(price_refused("这个进程没有接 HTTP transport，刷不了价格"));
  if (!fetchable(source))
    return std::unexpected(price_refused("拉 " + source.url + " 失败：价格目录只从 https:// 地址下载"));
  // Downloaded before the change begins, so a slow server holds up no other configuration change.
  auto body = source.transport->get(source.url);
  if (!body) return std::unexpected(price_refused("拉 " + source.url + " 失败：" + body.error().display()));
  auto document = codec::parse_json(*body);
  if (!document) return std::unexpected(price_refused(source.url + " 返回的不是 JSON：" + document.error().message()));
  auto catalogue = config::builtin_model_catalogue();
  if (!catalogue) return std::unexpected(api_error_from(EngineError::config(std::move(catalogue.error()))));
  auto prices = config::price_snapshot_from_price_catalogue(*document, catalogue->providers);
  if (prices.empty())
    return std::unexpected(price_refused(source.url + " 里没有抽到任何认识的模型价格 —— 它的数据形状可能变了"));

  auto change = begin_change(std::nullopt, false);
  if (!change) return std::unexpected(std::move(change.error()));
  const config::PriceFile file{source.url, now_rfc3339(), std::move(prices)};
  if (auto saved = save_prices(file, dirs_); !saved)
    return std::unexpected(api_error_from(EngineError::config(std::move(saved.error()))));
  if (auto rebuilt = rebuild(); !rebuilt) return std::unexpected(api_error_from(std::move(rebuilt.error())));
  return reply_of(load_config_documents(*read_snapshot()));
}

}  // namespace vantro::engine
