#include <system_error>

#include "config_files.hpp"
#include "embedded_text.hpp"
#include "vantro/config/app_dirs.hpp"
#include "vantro/config/loading.hpp"
#include "vantro/config/session_language.hpp"

namespace vantro::config {

std::expected<std::vector<std::filesystem::path>, ConfigError> ensure_config_templates(const AppDirs& dirs) {
  std::error_code ec;
  std::filesystem::create_directories(dirs.config_dir, ec);
  if (ec) return std::unexpected(ConfigError::io(dirs.config_dir, ec));

  std::vector<std::filesystem::path> written;
  // The starters are written in the session's language, as the window first speaks it.
  const bool english = session_speaks_english();
  const std::pair<const char*, std::string_view> starters[] = {
      {"models.yaml", english ? detail::starter_models_text_en() : detail::starter_models_text()},
      {"config.yaml", english ? detail::starter_config_text_en() : detail::starter_config_text()},
  };
  for (const auto& [name, text] : starters) {
    auto path = dirs.config_dir / name;
    auto created = detail::create_config_file(path, text);
    if (!created) return std::unexpected(created.error());
    if (*created) written.push_back(path);
  }
  return written;
}

}  // namespace vantro::config
