#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantro/config/app_config.hpp"
#include "vantro/config/config_error.hpp"
#include "vantro/config/prices.hpp"
#include "vantro/config/sections.hpp"

namespace vantro::config {

struct AppDirs;

// The three user files as read.
struct LoadedConfig {
  std::optional<ConfigFile> config;  // absent when config.yaml does not exist
  std::optional<ModelsFile> models;  // absent when models.yaml does not exist
  PriceFile prices;                  // empty when absent or unreadable
};

// Reads models.yaml, config.yaml and prices.json from the folders.
[[nodiscard]] std::expected<LoadedConfig, ConfigError> load_config(const AppDirs& dirs);

// Reads documents from text; the error is the reader's message with its position.
[[nodiscard]] std::expected<ConfigFile, std::string> read_config_file(std::string_view text);
[[nodiscard]] std::expected<ModelsFile, std::string> read_models_file(std::string_view text);

// env.yaml: variable name -> value, only valid variable names, ordered by name.
[[nodiscard]] std::expected<std::map<std::string, std::string>, ConfigError> load_env_yaml(const AppDirs& dirs);

// The model catalogue compiled into the program.
[[nodiscard]] std::expected<ModelsFile, ConfigError> builtin_model_catalogue();
bool is_builtin_provider_id(std::string_view id);

// Writes the commented starter files that do not exist yet (models.yaml, then config.yaml), in the
// language the session names (LC_ALL, LC_MESSAGES, LANG: Chinese for a Chinese one or none, else English);
// returns the paths written. An existing file is never touched.
[[nodiscard]] std::expected<std::vector<std::filesystem::path>, ConfigError> ensure_config_templates(
    const AppDirs& dirs);

// Builds the effective configuration the way the configuration service does: section defaults,
// models.yaml, config.yaml, then the built-in catalogue (with the price snapshot applied) under
// the user's entries. `credential_present` says whether a provider id has a usable key; it sets
// `has_credential` and decides which built-in providers the user did not write are offered.
struct AssembledConfig {
  AppConfig config;
  std::vector<std::string> warnings;
};
AssembledConfig assemble_config(LoadedConfig loaded,
                                const std::function<bool(std::string_view provider_id)>& credential_present);
// The same over a given catalogue (or its parse failure, which becomes a warning).
AssembledConfig assemble_config_with(LoadedConfig loaded, std::expected<ModelsFile, ConfigError> catalogue,
                                     const std::function<bool(std::string_view provider_id)>& credential_present);

}  // namespace vantro::config
