#pragma once
// The server's worker threads: a fixed number of them and a bounded queue of accepted connections. When the
// queue is full the accepting thread waits, so further clients wait in the kernel's backlog instead of
// growing memory or threads without end.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <httplib.h>

namespace vantro::daemon {

class BoundedPool final : public httplib::TaskQueue {
 public:
  BoundedPool(std::size_t threads, std::size_t max_queued);
  ~BoundedPool() override;

  void enqueue(std::function<void()> fn) override;
  // Whether an enqueue now would not wait.
  bool has_room();
  // Runs what is queued, then joins the workers.
  void shutdown() override;

 private:
  void work();

  std::size_t max_queued_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace vantro::daemon
