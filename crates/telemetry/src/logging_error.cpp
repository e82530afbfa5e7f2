#include "vantro/telemetry/logging_error.hpp"

#include "quote.hpp"

namespace vantro::telemetry {

std::string LoggingError::message() const {
  switch (kind) {
    case Kind::invalid_level:
      return "invalid log level " + quote_literal(level);
    case Kind::log_dir_not_creatable:
      return "cannot create log directory " + dir.string() + ": " + error.message();
  }
  return {};
}

}  // namespace vantro::telemetry
