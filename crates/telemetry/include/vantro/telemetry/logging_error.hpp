#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace vantro::telemetry {

// Why the logging set-up failed.
struct LoggingError {
  enum class Kind { invalid_level, log_dir_not_creatable };

  Kind kind;
  std::string level;          // invalid_level: the lower-cased level
  std::filesystem::path dir;  // log_dir_not_creatable
  std::error_code error;      // log_dir_not_creatable

  std::string message() const;
};

}  // namespace vantro::telemetry
