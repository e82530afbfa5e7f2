#include "vantro/telemetry/stream_writer.hpp"

#include <fmt/format.h>

#include "line_format.hpp"

namespace vantro::telemetry {

StreamWriter::StreamWriter(Sink sink, std::size_t capacity, std::shared_ptr<const common::Clock> clock)
    : sink_(std::move(sink)), capacity_(capacity), clock_(std::move(clock)), thread_([this] { run(); }) {}

StreamWriter::~StreamWriter() { close(); }

bool StreamWriter::push(std::string line) {
  {
    std::lock_guard lock(mutex_);
    if (closing_) return false;
    if (queue_.size() >= capacity_) {
      ++dropped_;
      return false;
    }
    queue_.push_back(std::move(line));
  }
  wake_.notify_one();
  return true;
}

void StreamWriter::close() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void StreamWriter::run() {
  std::deque<std::string> batch;
  while (true) {
    std::uint64_t dropped = 0;
    bool last = false;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return closing_ || !queue_.empty(); });
      batch.swap(queue_);
      dropped = std::exchange(dropped_, 0);
      last = closing_ && batch.empty();
    }
    for (const std::string& line : batch) sink_(line);
    batch.clear();
    if (dropped > 0) {
      sink_(format_line(clock_->now(), Level::warn, "vantro::telemetry", fmt::format("{} lines dropped", dropped), {}));
    }
    if (last) return;
  }
}

}  // namespace vantro::telemetry
