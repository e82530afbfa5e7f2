#include "vantro/telemetry/logging.hpp"

#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "line_format.hpp"
#include "vantro/common/ascii.hpp"
#include "vantro/telemetry/daily_file.hpp"
#include "vantro/telemetry/stream_writer.hpp"

namespace vantro::telemetry {

namespace {

struct Subscriber {
  Filter filter;
  std::shared_ptr<const common::Clock> clock;
  std::array<std::shared_ptr<StreamWriter>, 3> streams;  // indexed by Stream; empty without files
  std::function<void(std::string_view)> stderr_write;
};

std::atomic<std::shared_ptr<const Subscriber>>& current() {
  static std::atomic<std::shared_ptr<const Subscriber>> subscriber;
  return subscriber;
}

void write_stderr(std::string_view line) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  while (!line.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    line.remove_prefix(static_cast<std::size_t>(n));
  }
}

bool continues_with_path(std::string_view target, std::string_view prefix) {
  if (!target.starts_with(prefix)) return false;
  const std::string_view rest = target.substr(prefix.size());
  return rest.empty() || rest.starts_with("::");
}

}  // namespace

Stream stream_for_target(std::string_view target) {
  if (continues_with_path(target, "vantro::policy")) return Stream::policy;
  if (continues_with_path(target, "vantro::llm")) return Stream::llm;
  return Stream::app;
}

std::string_view stream_name(Stream stream) {
  switch (stream) {
    case Stream::policy: return "policy";
    case Stream::llm: return "llm";
    case Stream::app: return "app";
  }
  return "app";
}

WriterGuard::WriterGuard(std::shared_ptr<StreamWriter> writer) : writer_(std::move(writer)) {}

WriterGuard::~WriterGuard() {
  if (writer_) writer_->close();
}

WriterGuard& WriterGuard::operator=(WriterGuard&& other) noexcept {
  if (this != &other) {
    if (writer_) writer_->close();
    writer_ = std::move(other.writer_);
  }
  return *this;
}

std::expected<Filter, LoggingError> choose_filter(std::optional<std::string_view> env_expression,
                                                  std::string_view level) {
  if (env_expression) {
    if (auto filter = Filter::parse(*env_expression)) return *filter;
  }
  std::string lower = common::ascii_lower(level);
  const auto max = parse_max_level(lower);
  if (!max) return std::unexpected(LoggingError{LoggingError::Kind::invalid_level, std::move(lower), {}, {}});
  return Filter::for_level(*max);
}

std::expected<LoggingGuards, LoggingError> init_logging(std::string_view level,
                                                        std::optional<std::filesystem::path> log_dir,
                                                        LoggingOptions options) {
  std::optional<std::string> env;
  if (options.filter_env) {
    env = *options.filter_env;
  } else if (const char* value = std::getenv(kFilterEnvVar)) {
    env = value;
  }
  auto filter = choose_filter(env ? std::optional<std::string_view>(*env) : std::nullopt, level);
  if (!filter) return std::unexpected(filter.error());

  auto subscriber = std::make_shared<Subscriber>(Subscriber{std::move(*filter), options.clock, {}, {}});
  subscriber->stderr_write = options.stderr_write ? std::move(options.stderr_write) : write_stderr;

  LoggingGuards result;
  if (log_dir) {
    std::error_code ec;
    std::filesystem::create_directories(*log_dir, ec);
    if (ec) return std::unexpected(LoggingError{LoggingError::Kind::log_dir_not_creatable, {}, *log_dir, ec});
    for (const Stream stream : {Stream::policy, Stream::llm, Stream::app}) {
      auto file = std::make_shared<DailyFileWriter>(*log_dir, std::string(stream_name(stream)), options.clock);
      // A failed write loses only that line; the next one tries the file again.
      auto writer = std::make_shared<StreamWriter>([file](std::string_view line) { (void)file->write(line); },
                                                   options.queue_capacity, options.clock);
      subscriber->streams[static_cast<std::size_t>(stream)] = writer;
      result.guards.emplace_back(writer);
    }
    result.log_dir = std::move(log_dir);
  }
  current().store(std::move(subscriber));
  return result;
}

bool log_enabled(Level level, std::string_view target) {
  const auto subscriber = current().load();
  return subscriber && subscriber->filter.enabled(level, target);
}

void log(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields) {
  const auto subscriber = current().load();
  if (!subscriber || !subscriber->filter.enabled(level, target)) return;
  std::string line = format_line(subscriber->clock->now(), level, target, message, {fields.begin(), fields.size()});
  subscriber->stderr_write(line);
  if (const auto& stream = subscriber->streams[static_cast<std::size_t>(stream_for_target(target))]) {
    stream->push(std::move(line));
  }
}

}  // namespace vantro::telemetry
