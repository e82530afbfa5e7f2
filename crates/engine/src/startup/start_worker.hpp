#pragma once

#include <functional>
#include <future>
#include <memory>
#include <thread>

namespace vantro::engine {

// One thread made before start-up loads any library, to which start-up hands its side work in turn: a thread
// made while a library loads waits for the loader, so making one per piece of work would put the loading on
// the start's path. Work is done in the order it was handed; the thread ends once it has done all of it. When
// no thread can be made, the work is done inline.
class StartWorker {
 public:
  using Starter = std::function<std::jthread(std::function<void(std::stop_token)>)>;

  explicit StartWorker(const Starter& start = start_thread);

  static std::jthread start_thread(std::function<void(std::stop_token)> body);

  // Ready once `work` is done (an exception it throws comes out of the future's get()).
  std::future<void> post(std::function<void()> work);

  // The thread, for an owner that outlives start-up: stopped and joined, it first does what is left.
  std::jthread release() { return std::move(thread_); }

  struct Queue;

 private:
  std::shared_ptr<Queue> queue_;
  std::jthread thread_;
};

}  // namespace vantro::engine
