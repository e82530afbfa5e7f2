#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "vantro/config/config_error.hpp"
#include "vantro/config/json.hpp"

namespace vantro::config {

// Top-level key -> new value; an absent value removes the key.
using ConfigChanges = std::map<std::string, std::optional<JsonValue>>;

// Rewrites only the top-level blocks of the changed keys, keeping every other line of the file
// (comments included), and replaces the file atomically. Writers of one folder are serialised.
[[nodiscard]] std::expected<void, ConfigError> write_config_yaml(const std::filesystem::path& path,
                                                                 const ConfigChanges& changes);

}  // namespace vantro::config
