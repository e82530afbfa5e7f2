// The policy log sink of the running program.
#include "vantro/permissions/policy_log.hpp"

#include "vantro/telemetry/logging.hpp"

namespace vantro::permissions {

namespace {

telemetry::Level telemetry_level(PolicyLogLine::Level level) {
  using telemetry::Level;
  switch (level) {
    case PolicyLogLine::Level::Info: return Level::info;
    case PolicyLogLine::Level::Warn: return Level::warn;
    case PolicyLogLine::Level::Error: break;
  }
  return Level::error;
}

}  // namespace

PolicyLog process_policy_log() {
  return PolicyLog(
      [](const PolicyLogLine& line) {
        const telemetry::Level level = telemetry_level(line.level);
        if (!telemetry::log_enabled(level, "vantro::policy")) return;
        // The logger takes a fixed list of fields; a line's fields vary, so they follow the message.
        std::string message = line.message;
        for (const auto& [name, value] : line.fields) message += " " + name + "=" + value;
        telemetry::log(level, "vantro::policy", message);
      },
      [](PolicyLogLine::Level level) { return telemetry::log_enabled(telemetry_level(level), "vantro::policy"); });
}

}  // namespace vantro::permissions
