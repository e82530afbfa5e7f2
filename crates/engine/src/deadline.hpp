#pragma once
// A total time limit for a blocking call that watches a stop token.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

namespace vantro::engine {

// Cancels `stop` when the limit passes first; the destructor ends the wait.
class Deadline {
 public:
  Deadline(std::stop_source stop, std::chrono::milliseconds limit)
      : timer_([this, stop, limit](std::stop_token done) mutable {
          std::unique_lock lock(mutex_);
          if (!wake_.wait_for(lock, done, limit, [] { return false; }) && !done.stop_requested()) {
            expired_ = true;
            stop.request_stop();
          }
        }) {}
  bool expired() {
    std::lock_guard lock(mutex_);
    return expired_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any wake_;
  bool expired_ = false;
  std::jthread timer_;
};

}  // namespace vantro::engine
