#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "vantro/common/clock.hpp"

namespace vantro::telemetry {

// One stream's background writer: callers only enqueue; a full queue drops the line, and the
// number dropped is written as a line of its own once the queue has drained.
class StreamWriter {
 public:
  using Sink = std::function<void(std::string_view line)>;

  static constexpr std::size_t kDefaultCapacity = 128'000;

  StreamWriter(Sink sink, std::size_t capacity, std::shared_ptr<const common::Clock> clock);
  ~StreamWriter();
  StreamWriter(const StreamWriter&) = delete;
  StreamWriter& operator=(const StreamWriter&) = delete;

  // False when the line was dropped (queue full or writer closed).
  bool push(std::string line);

  // Writes out what is queued, then stops the thread. Later pushes are refused.
  void close();

 private:
  void run();

  Sink sink_;
  std::size_t capacity_;
  std::shared_ptr<const common::Clock> clock_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::string> queue_;
  std::uint64_t dropped_ = 0;
  bool closing_ = false;
  std::thread thread_;
};

}  // namespace vantro::telemetry
