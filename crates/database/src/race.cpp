// The race of a network driver against the deadline and cancellation.
#include "race.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "limits.hpp"

namespace vantro::database {
namespace {

struct RaceState {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<tool_api::ToolResult> result;
  DriverAbort abort;
};

// Threads that run drivers, kept a while between calls: starting a thread costs more than a short
// query. A driver left behind keeps its thread until it ends on its own; the next call gets another.
class DriverThreads {
 public:
  void run(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    if (jobs_.size() <= idle_) {
      wake_.notify_one();
      return;
    }
    std::thread([this] { serve(); }).detach();
  }

 private:
  void serve() {
    std::unique_lock lock(mutex_);
    while (true) {
      ++idle_;
      const bool got = wake_.wait_for(lock, kIdleThreadLife, [&] { return !jobs_.empty(); });
      --idle_;
      if (!got) return;
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      job = nullptr;  // the job's captures go before the thread waits again
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::size_t idle_ = 0;
};

DriverThreads& driver_threads() {
  // Never destroyed: its threads may still wait on it while the process ends.
  static auto* threads = new DriverThreads;
  return *threads;
}

}  // namespace

void DriverAbort::set_handler(std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
  if (fired_.load() && handler_) handler_();
}

void DriverAbort::fire() {
  std::lock_guard lock(mutex_);
  fired_.store(true);
  if (handler_) handler_();
}

RaceOutcome race_driver(std::function<tool_api::ToolResult(DriverAbort&)> driver, std::chrono::milliseconds deadline,
                        std::stop_token cancel) {
  auto state = std::make_shared<RaceState>();
  const auto until = std::chrono::steady_clock::now() + deadline;
  driver_threads().run([state, driver = std::move(driver)] {
    tool_api::ToolResult result = driver(state->abort);
    std::lock_guard lock(state->mutex);
    state->result = std::move(result);
    state->cv.notify_all();
  });
  std::stop_callback wake(cancel, [state] {
    std::lock_guard lock(state->mutex);
    state->cv.notify_all();
  });
  std::unique_lock lock(state->mutex);
  state->cv.wait_until(lock, until, [&] { return state->result.has_value() || cancel.stop_requested(); });
  if (state->result) return {RaceWinner::Driver, std::move(*state->result)};
  RaceWinner winner = cancel.stop_requested() ? RaceWinner::Cancelled : RaceWinner::Deadline;
  lock.unlock();
  state->abort.fire();
  lock.lock();
  state->cv.wait_for(lock, kStopGrace, [&] { return state->result.has_value(); });
  return {winner, std::unexpected(tool_api::ToolError::failed(""))};
}

RaceOutcome watch_driver(const std::function<tool_api::ToolResult(DriverAbort&)>& driver,
                         std::chrono::milliseconds deadline, std::stop_token cancel) {
  auto state = std::make_shared<RaceState>();
  const auto until = std::chrono::steady_clock::now() + deadline;
  driver_threads().run([state, until] {
    std::unique_lock lock(state->mutex);
    if (state->cv.wait_until(lock, until, [&] { return state->result.has_value(); })) return;
    lock.unlock();
    state->abort.fire();
  });
  tool_api::ToolResult result = [&] {
    std::stop_callback on_cancel(cancel, [state] { state->abort.fire(); });
    return driver(state->abort);
  }();
  {
    std::lock_guard lock(state->mutex);
    state->result.emplace(std::unexpected(tool_api::ToolError::failed("")));  // the watch is over
  }
  state->cv.notify_all();
  // A failure at the deadline is the deadline's, even before the watcher has woken to fire.
  const bool late = state->abort.fired() || std::chrono::steady_clock::now() >= until;
  if (result || (!late && !cancel.stop_requested())) return {RaceWinner::Driver, std::move(result)};
  return {cancel.stop_requested() ? RaceWinner::Cancelled : RaceWinner::Deadline,
          std::unexpected(tool_api::ToolError::failed(""))};
}

}  // namespace vantro::database
