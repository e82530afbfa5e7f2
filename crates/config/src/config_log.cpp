#include "config_log.hpp"

#include <vector>

#include "vantro/telemetry/logging.hpp"

namespace vantro::config::detail {

void warn(std::string_view message, std::initializer_list<std::pair<std::string_view, std::string>> fields) {
  std::vector<telemetry::Field> converted;
  for (const auto& [name, value] : fields) converted.push_back({name, value});
  // log() takes an initializer list; a config warning carries at most one field.
  if (converted.empty()) {
    telemetry::log(telemetry::Level::warn, "vantro::config", message);
  } else {
    telemetry::log(telemetry::Level::warn, "vantro::config", message, {converted.front()});
  }
}

}  // namespace vantro::config::detail
