// The policy log sink of the running program.
#include "vantro/permissions/policy_log.hpp"

#include "vantro/telemetry/logging.hpp"

namespace vantro::permissions {

PolicyLog process_policy_log() {
  return [](const PolicyLogLine& line) {
    using telemetry::Level;
    const Level level = line.level == PolicyLogLine::Level::Info   ? Level::info
                        : line.level == PolicyLogLine::Level::Warn ? Level::warn
                                                                   : Level::error;
    if (!telemetry::log_enabled(level, "vantro::policy")) return;
    // The logger takes a fixed list of fields; a line's fields vary, so they follow the message.
    std::string message = line.message;
    for (const auto& [name, value] : line.fields) message += " " + name + "=" + value;
    telemetry::log(level, "vantro::policy", message);
  };
}

}  // namespace vantro::permissions
