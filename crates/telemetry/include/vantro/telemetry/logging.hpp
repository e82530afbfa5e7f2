#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "vantro/telemetry/filter.hpp"
#include "vantro/telemetry/level.hpp"
#include "vantro/telemetry/logging_error.hpp"
#include "vantro/common/clock.hpp"

namespace vantro::telemetry {

class StreamWriter;

// The environment variable whose filter expression, when valid, replaces the configured level.
inline constexpr const char* kFilterEnvVar = "VANTRO_LOG";

enum class Stream { policy, llm, app };

// "policy" for "vantro::policy" and its "::" sub-targets, "llm" likewise, "app" for the rest.
Stream stream_for_target(std::string_view target);
std::string_view stream_name(Stream stream);

// One structured field of an event.
struct Field {
  std::string_view name;
  std::string value;
};

// Hooks for tests; the defaults are what the program uses.
struct LoggingOptions {
  std::shared_ptr<const common::Clock> clock = common::system_clock();
  std::size_t queue_capacity = 128'000;
  // Receives every line meant for standard error.
  std::function<void(std::string_view line)> stderr_write;
  // Read instead of the environment variable when set; an empty optional inside means "unset".
  std::optional<std::optional<std::string>> filter_env;
};

// Keeps one stream's writer alive; dropping it writes out the stream's queue and stops its thread.
class WriterGuard {
 public:
  explicit WriterGuard(std::shared_ptr<StreamWriter> writer);
  ~WriterGuard();
  WriterGuard(WriterGuard&&) noexcept = default;
  WriterGuard& operator=(WriterGuard&&) noexcept;
  WriterGuard(const WriterGuard&) = delete;
  WriterGuard& operator=(const WriterGuard&) = delete;

 private:
  std::shared_ptr<StreamWriter> writer_;
};

struct LoggingGuards {
  std::vector<WriterGuard> guards;  // policy, llm, app
  std::optional<std::filesystem::path> log_dir;
};

// The filter from the environment's expression when it is valid, else from `level`.
[[nodiscard]] std::expected<Filter, LoggingError> choose_filter(std::optional<std::string_view> env_expression,
                                                                std::string_view level);

// Installs the process-wide logging: with a log folder, the three daily stream files and standard
// error; without one, standard error only. Called once at start-up.
[[nodiscard]] std::expected<LoggingGuards, LoggingError> init_logging(std::string_view level,
                                                                      std::optional<std::filesystem::path> log_dir,
                                                                      LoggingOptions options = {});

bool log_enabled(Level level, std::string_view target);

void log(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields = {});

template <typename... Args>
void logf(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (log_enabled(level, target)) log(level, target, fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace vantro::telemetry
