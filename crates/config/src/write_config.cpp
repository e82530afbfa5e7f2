#include "vantro/config/write_config.hpp"

#include "atomic_file.hpp"
#include "yaml_blocks.hpp"
#include "yaml_emitter.hpp"

namespace vantro::config {

std::expected<void, ConfigError> write_config_yaml(const std::filesystem::path& path, const ConfigChanges& changes) {
  // Serialise first, so that nothing is written when a value cannot be.
  std::map<std::string, std::optional<std::string>> blocks;
  for (const auto& [key, value] : changes) {
    if (auto why = value ? detail::unwritable_text(key, *value) : detail::unwritable_text(key, nullptr)) {
      return std::unexpected(ConfigError::invalid(*why));
    }
    blocks.emplace(key, value ? std::optional(detail::emit_yaml_entry(key, *value)) : std::nullopt);
  }
  return detail::update_file_atomically(path, [&](const std::optional<std::string>& current) {
    std::string text = current.value_or("");
    for (const auto& [key, block] : blocks) text = detail::replace_top_level_block(text, key, block);
    return std::expected<std::string, ConfigError>(std::move(text));
  });
}

}  // namespace vantro::config
