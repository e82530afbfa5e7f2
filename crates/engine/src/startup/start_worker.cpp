#include "start_worker.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>

namespace vantro::engine {

struct StartWorker::Queue {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::deque<std::packaged_task<void()>> work;

  void run(const std::stop_token& stop) {
    for (;;) {
      std::packaged_task<void()> next;
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, stop, [this] { return !work.empty(); });
        if (work.empty()) return;
        next = std::move(work.front());
        work.pop_front();
      }
      next();
    }
  }
};

StartWorker::StartWorker(const Starter& start) : queue_(std::make_shared<Queue>()) {
  try {
    thread_ = start([queue = queue_](const std::stop_token& stop) { queue->run(stop); });
  } catch (const std::system_error&) {
    // Inline from here on.
  }
}

std::jthread StartWorker::start_thread(std::function<void(std::stop_token)> body) {
  return std::jthread(std::move(body));
}

std::future<void> StartWorker::post(std::function<void()> work) {
  std::packaged_task<void()> task(std::move(work));
  auto done = task.get_future();
  if (!thread_.joinable()) {
    task();
    return done;
  }
  {
    const std::lock_guard lock(queue_->mutex);
    queue_->work.push_back(std::move(task));
  }
  queue_->wake.notify_one();
  return done;
}

}  // namespace vantro::engine
