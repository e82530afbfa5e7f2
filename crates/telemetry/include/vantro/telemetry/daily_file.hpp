#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <memory>

#include "vantro/common/clock.hpp"

namespace vantro::telemetry {

struct WriteError {
  std::error_code code;
  std::string text;

  const std::string& message() const { return text; }
};

// Appends lines to <log dir>/<local date>/<stream>.log, switching files on the first write of a
// new local date. Used by one thread only.
class DailyFileWriter {
 public:
  DailyFileWriter(std::filesystem::path log_dir, std::string stream, std::shared_ptr<const common::Clock> clock);
  ~DailyFileWriter();
  DailyFileWriter(const DailyFileWriter&) = delete;
  DailyFileWriter& operator=(const DailyFileWriter&) = delete;

  // A failure concerns this write only; the next write tries again.
  [[nodiscard]] std::expected<void, WriteError> write(std::string_view line);

 private:
  using TimePoint = std::chrono::system_clock::time_point;

  // The local date of `now`, refreshed only when `now` leaves the cached day.
  const std::string& date_of(TimePoint now);

  std::filesystem::path log_dir_;
  std::string file_name_;
  std::shared_ptr<const common::Clock> clock_;
  int fd_ = -1;
  std::string open_date_;
  std::string cached_date_;
  TimePoint day_begin_{};
  TimePoint day_end_{};
};

}  // namespace vantro::telemetry
