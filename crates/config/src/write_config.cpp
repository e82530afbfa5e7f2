#include "vantro/config/write_config.hpp"

#include "config_files.hpp"
#include "yaml_blocks.hpp"
#include "yaml_emitter.hpp"

namespace vantro::config {

namespace detail {

ChangesApplier prepare_changes(const ConfigChanges& changes) {
  // Serialise first, so that nothing is written when a value cannot be.
  std::map<std::string, std::optional<std::string>> blocks;
  for (const auto& [key, value] : changes) {
    if (auto why = value ? unwritable_text(key, *value) : unwritable_text(key, nullptr)) {
      return std::unexpected(ConfigError::invalid(*why));
    }
    blocks.emplace(key, value ? std::optional(emit_yaml_entry(key, *value)) : std::nullopt);
  }
  return [blocks = std::move(blocks)](const std::optional<std::string>& current) {
    std::string text = current.value_or("");
    for (const auto& [key, block] : blocks) text = replace_top_level_block(text, key, block);
    return text;
  };
}

}  // namespace detail

std::expected<void, ConfigError> write_config_yaml(const std::filesystem::path& path, const ConfigChanges& changes) {
  auto apply = detail::prepare_changes(changes);
  if (!apply) return std::unexpected(std::move(apply.error()));
  return detail::update_file_atomically(path, [&](const std::optional<std::string>& current) {
    return std::expected<std::string, ConfigError>((*apply)(current));
  });
}

}  // namespace vantro::config
