// The engine-call threads and the operations' time limits.
#include "operation_runner.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <thread>

#include "vantro/daemon_wire/operation_limits.hpp"

namespace vantro::daemon {
namespace {

struct Call {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<HttpReply> reply;
};

}  // namespace

OperationRunner::OperationRunner(std::size_t max_threads) : max_threads_(std::max<std::size_t>(1, max_threads)) {}

OperationRunner::~OperationRunner() {
  std::lock_guard lock(shared_->mutex);
  shared_->stopping = true;
  shared_->ready.notify_all();
}

void OperationRunner::work(std::shared_ptr<Shared> shared) {
  std::unique_lock lock(shared->mutex);
  for (;;) {
    shared->ready.wait(lock, [&] { return shared->stopping || !shared->queue.empty(); });
    if (shared->queue.empty()) break;
    auto job = std::move(shared->queue.front());
    shared->queue.pop_front();
    lock.unlock();
    job();
    lock.lock();
    ++shared->idle;
  }
  --shared->threads;
}

std::expected<HttpReply, OperationRunner::Late> OperationRunner::run(std::function<HttpReply()> call,
                                                                     std::chrono::milliseconds limit) {
  auto state = std::make_shared<Call>();
  auto job = [state, call = std::move(call)] {
    HttpReply reply = call();
    std::lock_guard lock(state->mutex);
    state->reply = std::move(reply);
    state->done.notify_all();
  };
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->idle > 0) {
      --shared_->idle;
    } else if (shared_->threads < max_threads_) {
      ++shared_->threads;
      std::thread(work, shared_).detach();
    } else {
      return std::unexpected(Late::busy);
    }
    shared_->queue.push_back(std::move(job));
    shared_->ready.notify_one();
  }
  std::unique_lock lock(state->mutex);
  if (!state->done.wait_for(lock, limit, [&] { return state->reply.has_value(); }))
    return std::unexpected(Late::timed_out);
  return std::move(*state->reply);
}

std::chrono::milliseconds operation_limit(std::string_view operation, std::chrono::milliseconds ordinary,
                                          std::chrono::milliseconds long_running) {
  return daemon_wire::is_long_operation(operation) ? long_running : ordinary;
}

}  // namespace vantro::daemon
