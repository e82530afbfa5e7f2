#include "vantro/telemetry/daily_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include <fmt/format.h>

namespace vantro::telemetry {

namespace {

std::chrono::system_clock::time_point local_midnight(std::tm day, int day_offset) {
  day.tm_mday += day_offset;
  day.tm_hour = 0;
  day.tm_min = 0;
  day.tm_sec = 0;
  day.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&day));
}

}  // namespace

DailyFileWriter::DailyFileWriter(std::filesystem::path log_dir, std::string stream,
                                 std::shared_ptr<const common::Clock> clock)
    : log_dir_(std::move(log_dir)), file_name_(std::move(stream) + ".log"), clock_(std::move(clock)) {}

DailyFileWriter::~DailyFileWriter() {
  if (fd_ >= 0) ::close(fd_);
}

const std::string& DailyFileWriter::date_of(TimePoint now) {
  if (!cached_date_.empty() && now >= day_begin_ && now < day_end_) return cached_date_;
  const std::time_t secs = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&secs, &local);
  cached_date_ = fmt::format("{:04}-{:02}-{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  day_begin_ = local_midnight(local, 0);
  day_end_ = local_midnight(local, 1);
  // A time zone with odd transitions can make these disagree with `now`; then compute every time.
  if (!(now >= day_begin_ && now < day_end_)) day_end_ = day_begin_;
  return cached_date_;
}

std::expected<void, WriteError> DailyFileWriter::write(std::string_view line) {
  const std::string& date = date_of(clock_->now());
  if (fd_ < 0 || date != open_date_) {
    const std::filesystem::path dir = log_dir_ / date;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
      return std::unexpected(WriteError{ec, "cannot create log directory " + dir.string() + ": " + ec.message()});
    }
    const std::filesystem::path path = dir / file_name_;
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
      const std::error_code err(errno, std::generic_category());
      return std::unexpected(WriteError{err, "cannot open log file " + path.string() + ": " + err.message()});
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
    open_date_ = date;
  }
  while (!line.empty()) {
    const ssize_t n = ::write(fd_, line.data(), line.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      const std::error_code err(errno, std::generic_category());
      return std::unexpected(WriteError{err, err.message()});
    }
    line.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace vantro::telemetry
