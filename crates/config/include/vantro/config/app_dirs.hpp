#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "vantro/config/config_error.hpp"

namespace vantro::config {

// The four folders every file of a user lives under.
struct AppDirs {
  std::filesystem::path config_dir;
  std::filesystem::path data_dir;
  std::filesystem::path state_dir;
  std::filesystem::path cache_dir;

  // Reads a variable; nothing when it is absent.
  using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

  // From the process environment and the user's profile folder.
  [[nodiscard]] static std::expected<AppDirs, ConfigError> resolve();
  // Same rules over a given environment and profile folder (the latter stands in for
  // the operating system's query, which runs first in resolve()).
  [[nodiscard]] static std::expected<AppDirs, ConfigError> resolve_from(
      const EnvLookup& env, const std::optional<std::filesystem::path>& profile_dir);

  // Creates the four folders in field order; stops at the first failure.
  [[nodiscard]] std::expected<void, ConfigError> ensure() const;

  std::filesystem::path vault_file_path() const;       // state_dir/security/.key.enc
  std::filesystem::path master_key_file_path() const;  // state_dir/security/.master
  std::filesystem::path workspace_data_dir(std::string_view name) const;
  std::filesystem::path logs_dir() const;  // state_dir/logs

  bool operator==(const AppDirs&) const = default;
};

}  // namespace vantro::config
