#include <cstdio>
#include <mutex>
#include <string>

#include "log.hpp"

namespace vantro::credential {
namespace {

std::mutex& sink_mutex() {
  static std::mutex m;
  return m;
}
LogSink& sink() {
  static LogSink s;
  return s;
}

}  // namespace

void set_log_sink(LogSink new_sink) {
  std::lock_guard lock(sink_mutex());
  sink() = std::move(new_sink);
}

namespace detail {

void log(LogLevel level, std::string_view message) {
  std::lock_guard lock(sink_mutex());
  if (sink()) {
    sink()(level, message);
    return;
  }
  const char* tag = level == LogLevel::Error ? "ERROR" : level == LogLevel::Warn ? "WARN" : "INFO";
  std::fprintf(stderr, "%s vantro::credential: %.*s\n", tag, static_cast<int>(message.size()), message.data());
}

}  // namespace detail
}  // namespace vantro::credential
