#include "vantro/config/app_dirs.hpp"
#include "vantro/common/utf8.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace vantro::config {
namespace {

constexpr const char* kNoHome =
    "could not determine the home directory (HOME / USERPROFILE / HOMEDRIVE+HOMEPATH not set)";

// Present, valid UTF-8 and not empty; no trimming.
std::optional<std::string> usable(const AppDirs::EnvLookup& env, std::string_view name) {
  auto value = env(name);
  if (!value || value->empty() || common::first_invalid_utf8(*value)) return std::nullopt;
  return value;
}

std::optional<std::filesystem::path> profile_folder() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir ||
      !*found->pw_dir) {
    return std::nullopt;
  }
  return std::filesystem::path(found->pw_dir);
}

}  // namespace

std::expected<AppDirs, ConfigError> AppDirs::resolve() {
  auto profile = profile_folder();
  EnvLookup env = [](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
  };
  return resolve_from(env, profile);
}

std::expected<AppDirs, ConfigError> AppDirs::resolve_from(const EnvLookup& env,
                                                          const std::optional<std::filesystem::path>& profile_dir) {
  if (auto root = usable(env, "VANTRO_HOME")) {
    std::filesystem::path h(*root);
    return AppDirs{h / "config", h / "data", h / "state", h / "cache"};
  }

  std::optional<std::filesystem::path> home;
  if (auto v = usable(env, "HOME")) {
    home = *v;
  } else if (auto profile = usable(env, "USERPROFILE")) {
    home = *profile;
  } else if (auto drive = usable(env, "HOMEDRIVE"), path = usable(env, "HOMEPATH"); drive && path) {
    home = std::filesystem::path(*drive) / *path;
  } else if (profile_dir) {
    home = *profile_dir;
  }
  if (!home) return std::unexpected(ConfigError::environment(kNoHome));

  auto derive = [&](std::string_view variable, std::string_view fallback) {
    if (auto v = usable(env, variable)) return std::filesystem::path(*v) / "vantro";
    return *home / std::filesystem::path(fallback) / "vantro";
  };
  return AppDirs{derive("XDG_CONFIG_HOME", ".config"), derive("XDG_DATA_HOME", ".local/share"),
                 derive("XDG_STATE_HOME", ".local/state"), derive("XDG_CACHE_HOME", ".cache")};
}

std::expected<void, ConfigError> AppDirs::ensure() const {
  for (const auto* dir : {&config_dir, &data_dir, &state_dir, &cache_dir}) {
    std::error_code ec;
    std::filesystem::create_directories(*dir, ec);
    if (ec) return std::unexpected(ConfigError::io(*dir, ec));
  }
  return {};
}

std::filesystem::path AppDirs::vault_file_path() const { return state_dir / "security" / ".key.enc"; }

std::filesystem::path AppDirs::master_key_file_path() const { return state_dir / "security" / ".master"; }

std::filesystem::path AppDirs::workspace_data_dir(std::string_view name) const {
  return data_dir / "workspaces" / std::filesystem::path(name);
}

std::filesystem::path AppDirs::logs_dir() const { return state_dir / "logs"; }

}  // namespace vantro::config
