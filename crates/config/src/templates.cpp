#include <cstdlib>
#include <string_view>
#include <system_error>

#include "atomic_file.hpp"
#include "embedded_text.hpp"
#include "vantro/config/app_dirs.hpp"
#include "vantro/config/loading.hpp"

namespace vantro::config {
namespace {

// The starters are written in the session's language, as the window first speaks it: Chinese for a Chinese
// locale and when none is named, English for any other.
bool english_session() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    const std::string_view lang(value);
    const std::string_view base = lang.substr(0, lang.find_first_of("._@"));
    const bool chinese = lang.size() >= 2 && (lang[0] | 0x20) == 'z' && (lang[1] | 0x20) == 'h';
    if (chinese || base == "C" || base == "POSIX") return false;
    return true;
  }
  return false;
}

}  // namespace

std::expected<std::vector<std::filesystem::path>, ConfigError> ensure_config_templates(const AppDirs& dirs) {
  std::error_code ec;
  std::filesystem::create_directories(dirs.config_dir, ec);
  if (ec) return std::unexpected(ConfigError::io(dirs.config_dir, ec));

  std::vector<std::filesystem::path> written;
  const bool english = english_session();
  const std::pair<const char*, std::string_view> starters[] = {
      {"models.yaml", english ? detail::starter_models_text_en() : detail::starter_models_text()},
      {"config.yaml", english ? detail::starter_config_text_en() : detail::starter_config_text()},
  };
  for (const auto& [name, text] : starters) {
    auto path = dirs.config_dir / name;
    auto created = detail::create_file_exclusive(path, text);
    if (!created) return std::unexpected(created.error());
    if (*created) written.push_back(path);
  }
  return written;
}

}  // namespace vantro::config
