#include "vantro/telemetry/logging_error.hpp"

#include "vantro/common/escape.hpp"

namespace vantro::telemetry {

std::string LoggingError::message() const {
  switch (kind) {
    case Kind::invalid_level: return "invalid log level " + common::quote_escaped(level);
    case Kind::log_dir_not_creatable: return "cannot create log directory " + dir.string() + ": " + error.message();
  }
  return {};
}

}  // namespace vantro::telemetry
