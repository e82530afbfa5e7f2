#include "thread_reserve.hpp"

#include <pthread.h>

#include <csignal>
#include <system_error>
#include <utility>

namespace vantro::engine {

ThreadReserve::ThreadReserve(std::size_t count) {
  waiting_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::promise<std::function<void()>> body;
    auto handed = body.get_future();
    try {
      std::thread thread([handed = std::move(handed)]() mutable {
        if (auto work = handed.get()) work();
      });
      waiting_.push_back(Waiting{std::move(thread), std::move(body)});
    } catch (const std::system_error&) {
      return;
    }
  }
}

ThreadReserve::~ThreadReserve() {
  for (auto& w : waiting_) {
    w.body.set_value(nullptr);
    w.thread.join();
  }
}

std::thread ThreadReserve::launch(std::function<void()> body) {
  // A thread inherits its maker's blocked signals: the one made beforehand takes the asker's. Wrapped before a
  // waiting thread is taken, so that a failure leaves it waiting.
  sigset_t asker;
  pthread_sigmask(SIG_BLOCK, nullptr, &asker);
  std::function<void()> masked = [asker, body = std::move(body)] {
    pthread_sigmask(SIG_SETMASK, &asker, nullptr);
    body();
  };
  {
    const std::lock_guard lock(mutex_);
    if (!waiting_.empty()) {
      Waiting next = std::move(waiting_.back());
      waiting_.pop_back();
      next.body.set_value(std::move(masked));
      return std::move(next.thread);
    }
  }
  return std::thread(std::move(masked));
}

std::thread launch_thread(ThreadReserve* reserve, std::function<void()> body) {
  return reserve != nullptr ? reserve->launch(std::move(body)) : std::thread(std::move(body));
}

}  // namespace vantro::engine
