#pragma once
// Engine calls run on threads of their own, so that a call past its time limit can be answered while it
// goes on: the server's worker is freed at the limit, and the call ends on its own thread, which is then
// kept for the next call. The number of such threads is bounded; beyond it a call is refused at once.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "rpc.hpp"

namespace vantro::daemon {

class OperationRunner {
 public:
  enum class Late { timed_out, busy };

  explicit OperationRunner(std::size_t max_threads);
  // Idle threads end; a call still running finishes on its own thread, which then ends.
  ~OperationRunner();
  OperationRunner(const OperationRunner&) = delete;
  OperationRunner& operator=(const OperationRunner&) = delete;

  // The reply of `call` when it ends within `limit`; `call` must own (or share) all it uses, since it may
  // outlive this wait.
  std::expected<HttpReply, Late> run(std::function<HttpReply()> call, std::chrono::milliseconds limit);

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::function<void()>> queue;
    std::size_t threads = 0;
    std::size_t idle = 0;  // threads waiting with no call reserved for them
    bool stopping = false;
  };
  static void work(std::shared_ptr<Shared> shared);

  std::size_t max_threads_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

// The time limit of an operation: the long one for the long operations both sides list
// (daemon_wire/operation_limits.hpp), the ordinary one for all others.
std::chrono::milliseconds operation_limit(std::string_view operation, std::chrono::milliseconds ordinary,
                                          std::chrono::milliseconds long_running);

}  // namespace vantro::daemon
