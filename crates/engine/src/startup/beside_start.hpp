#pragma once

#include <functional>
#include <thread>

namespace vantro::engine {

// Work that start-up may do on a thread of its own, waited for when the scope ends unless its thread is
// handed on. When no thread can be made (a process at its thread limit) the work is done inline: start-up goes
// on either way.
class BesideStart {
 public:
  using Starter = std::function<std::jthread(const std::function<void()>&)>;

  explicit BesideStart(const std::function<void()>& work, const Starter& start = start_thread);

  static std::jthread start_thread(const std::function<void()>& work);

  // Waits for the work (at once when it was done inline).
  void wait() {
    if (thread_.joinable()) thread_.join();
  }

  // The thread, for an owner that outlives the scope (no thread when the work was done inline).
  std::jthread release() { return std::move(thread_); }

 private:
  std::jthread thread_;
};

}  // namespace vantro::engine
