#include "vantro/codec/codec.hpp"
#include "vantro/config/loading.hpp"

#include <set>

#include "config_files.hpp"
#include "embedded_text.hpp"
#include "vantro/config/app_dirs.hpp"
#include "vantro/codec/yaml.hpp"
#include "vantro/config/codecs.hpp"

namespace vantro::config {
namespace {

template <class T>
std::expected<T, std::string> read_document(std::string_view text) {
  auto read = codec::read_yaml<T>(text);
  if (!read) return std::unexpected(read.error().message());
  return std::move(*read);
}

// Absent when the file does not exist; any other failure names the file.
template <class T>
std::expected<std::optional<T>, ConfigError> load_document(const std::filesystem::path& path) {
  auto text = detail::read_text_file(path);
  if (!text) return std::unexpected(text.error());
  if (!*text) return std::optional<T>();
  auto read = read_document<T>(**text);
  if (!read) return std::unexpected(ConfigError::parse(path, std::move(read.error())));
  return std::optional<T>(std::move(*read));
}

bool is_variable_name(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

// The message with every double-quoted run replaced by "…": the reader quotes values it cannot take.
std::string without_quoted_text(std::string_view message) {
  std::string out;
  bool quoted = false;
  for (std::size_t i = 0; i < message.size(); ++i) {
    const char c = message[i];
    if (!quoted) {
      out += c;
      if (c == '"') {
        quoted = true;
        out += "…";
      }
    } else if (c == '\\') {
      ++i;
    } else if (c == '"') {
      quoted = false;
      out += c;
    }
  }
  return out;
}

}  // namespace

std::expected<ConfigFile, std::string> read_config_file(std::string_view text) {
  return read_document<ConfigFile>(text);
}

std::expected<ModelsFile, std::string> read_models_file(std::string_view text) {
  return read_document<ModelsFile>(text);
}

std::expected<LoadedConfig, ConfigError> load_config(const AppDirs& dirs) {
  LoadedConfig loaded;
  auto models = load_document<ModelsFile>(dirs.config_dir / "models.yaml");
  if (!models) return std::unexpected(models.error());
  loaded.models = std::move(*models);
  auto config = load_document<ConfigFile>(dirs.config_dir / "config.yaml");
  if (!config) return std::unexpected(config.error());
  loaded.config = std::move(*config);
  if (auto prices = load_price_snapshot(dirs)) loaded.prices = std::move(*prices);
  return loaded;
}

std::expected<LoadedConfig, ConfigError> AppConfig::load(const AppDirs& dirs) { return load_config(dirs); }

std::expected<std::map<std::string, std::string>, ConfigError> load_env_yaml(const AppDirs& dirs) {
  auto path = dirs.config_dir / "env.yaml";
  auto table = load_document<std::map<std::string, Text>>(path);
  if (!table) {
    // The file holds keys; none may reach a warning through the reader's message.
    auto error = std::move(table.error());
    if (error.kind == ConfigError::Kind::Parse) error.text = without_quoted_text(error.text);
    return std::unexpected(std::move(error));
  }
  std::map<std::string, std::string> out;
  if (!*table) return out;
  for (auto& [name, value] : **table) {
    if (is_variable_name(name)) out.emplace(name, std::move(value));
  }
  return out;
}

std::expected<ModelsFile, ConfigError> builtin_model_catalogue() {
  // Built in, so read once: every configuration snapshot starts from it.
  static const std::expected<ModelsFile, ConfigError> parsed = []() -> std::expected<ModelsFile, ConfigError> {
    auto read = read_models_file(detail::builtin_catalogue_text());
    if (!read) return std::unexpected(ConfigError::invalid("内置模型目录解析失败：" + read.error()));
    return std::move(*read);
  }();
  return parsed;
}

bool is_builtin_provider_id(std::string_view id) {
  static const std::set<std::string, std::less<>> ids = [] {
    std::set<std::string, std::less<>> out;
    if (auto catalogue = builtin_model_catalogue()) {
      for (const auto& [provider_id, provider] : catalogue->providers) out.insert(provider_id);
    }
    return out;
  }();
  return ids.contains(id);
}

AssembledConfig assemble_config(LoadedConfig loaded, const std::function<bool(std::string_view)>& credential_present) {
  return assemble_config_with(std::move(loaded), builtin_model_catalogue(), credential_present);
}

}  // namespace vantro::config
