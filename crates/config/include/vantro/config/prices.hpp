#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>

#include "vantro/config/config_error.hpp"
#include "vantro/config/model_records.hpp"

namespace vantro::config {

struct AppDirs;

// The price snapshot `prices.json` in the data folder.
struct PriceFile {
  std::string source;
  std::string fetched_at;
  std::map<std::string, Pricing> prices;  // "provider:model" -> price

  std::expected<void, ConfigError> save(const AppDirs& dirs) const;
  bool operator==(const PriceFile&) const = default;
};

// Nothing when the file is absent or unreadable; a broken file is logged and ignored.
std::optional<PriceFile> load_price_snapshot(const AppDirs& dirs);

}  // namespace vantro::config
