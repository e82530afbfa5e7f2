#pragma once
// A one-way latch with a bounded wait, so a stalled test handler always returns eventually.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vantro::llm::testing {

class Gate {
 public:
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  bool wait(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

}  // namespace vantro::llm::testing
