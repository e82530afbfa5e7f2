// The race of a network driver against the deadline and cancellation.
#include "database/race.hpp"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace vantro::tools::database {
namespace {

struct RaceState {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<ToolResult> result;
  DriverAbort abort;
};

// How long a stopped driver gets to notice its shut socket before it is left behind.
constexpr auto kStopGrace = std::chrono::seconds(2);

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

RaceOutcome race_driver(std::function<ToolResult(DriverAbort&)> driver, std::chrono::milliseconds deadline,
                        std::stop_token cancel) {
  auto state = std::make_shared<RaceState>();
  const auto until = std::chrono::steady_clock::now() + deadline;
  std::thread worker([state, driver = std::move(driver)] {
    ToolResult result = driver(state->abort);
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
  if (state->result) {
    RaceOutcome outcome{RaceWinner::Driver, std::move(*state->result)};
    lock.unlock();
    worker.join();
    return outcome;
  }
  RaceWinner winner = cancel.stop_requested() ? RaceWinner::Cancelled : RaceWinner::Deadline;
  lock.unlock();
  state->abort.fire();
  lock.lock();
  bool ended = state->cv.wait_for(lock, kStopGrace, [&] { return state->result.has_value(); });
  lock.unlock();
  if (ended) {
    worker.join();
  } else {
    worker.detach();
  }
  return {winner, std::unexpected(ToolError::failed(""))};
}

}  // namespace vantro::tools::database
