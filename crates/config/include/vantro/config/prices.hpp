#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "vantro/config/config_error.hpp"
#include "vantro/config/model_records.hpp"

namespace vantro::config {

struct AppDirs;

// The price snapshot `prices.json` in the data folder.
struct PriceFile {
  std::string source;
  std::string fetched_at;
  std::map<std::string, Pricing> prices;  // "provider:model" -> price

  [[nodiscard]] std::expected<void, ConfigError> save(const AppDirs& dirs) const;
  bool operator==(const PriceFile&) const = default;
};

// Nothing when the file is absent or unreadable; a broken file is logged and ignored.
std::optional<PriceFile> load_price_snapshot(const AppDirs& dirs);

// The vendor name under which the public price catalogue lists a provider id.
std::optional<std::string_view> price_catalogue_vendor(std::string_view provider_id);

// Prices of the given providers' models found in the public price catalogue, keyed
// "provider:model"; catalogue content of another shape only gives fewer entries.
std::map<std::string, Pricing> price_snapshot_from_price_catalogue(
    const JsonValue& catalogue, const std::map<std::string, ProviderSettings>& providers);

}  // namespace vantro::config
