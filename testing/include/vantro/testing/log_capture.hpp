#pragma once
// Captures the log lines of a test by installing the process logging with a memory sink; the
// destructor installs a silent one again.

#include <mutex>
#include <string>
#include <vector>

#include "vantro/common/ascii.hpp"
#include "vantro/telemetry/logging.hpp"

namespace vantro::testing {

class LogCapture {
 public:
  LogCapture() {
    install("trace", [this](std::string_view line) { append(line); });
  }
  ~LogCapture() {
    install("off", [](std::string_view) {});
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::vector<std::string> containing(const std::string& needle) {
    std::vector<std::string> out;
    for (auto& line : lines())
      if (line.find(needle) != std::string::npos) out.push_back(line);
    return out;
  }

 private:
  static void install(const char* level, std::function<void(std::string_view)> sink) {
    telemetry::LoggingOptions options;
    options.stderr_write = std::move(sink);
    options.filter_env = std::optional<std::string>();
    (void)telemetry::init_logging(level, std::nullopt, std::move(options));
  }
  void append(std::string_view line) {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(common::trim_end_chars(line, "\r\n"));
  }

  std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace vantro::testing
