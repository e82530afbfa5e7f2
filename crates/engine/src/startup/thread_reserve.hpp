#pragma once
// Threads made before start-up loads its libraries, for the first few users that would otherwise make one while
// a library loads (the first turn, its first snapshot): making a thread waits until the loader is done.

#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace vantro::engine {

class ThreadReserve {
 public:
  // Makes up to `count` threads now; any that cannot be made are made later, when asked for.
  explicit ThreadReserve(std::size_t count);
  // The threads never asked for end without running anything.
  ~ThreadReserve();
  ThreadReserve(const ThreadReserve&) = delete;
  ThreadReserve& operator=(const ThreadReserve&) = delete;

  // A thread running `body` with the caller's blocked signals, as one the caller made would: one made beforehand
  // while any is left, else a new one (std::thread's errors).
  std::thread launch(std::function<void()> body);

 private:
  struct Waiting {
    std::thread thread;
    std::promise<std::function<void()>> body;
  };
  std::mutex mutex_;
  std::vector<Waiting> waiting_;
};

// A thread running `body`: from `reserve` when one is given, else a new one.
std::thread launch_thread(ThreadReserve* reserve, std::function<void()> body);

}  // namespace vantro::engine
