#pragma once
// Waiting between attempts of a call whose connection phase failed with a retryable error.

#include <chrono>
#include <expected>
#include <functional>
#include <stop_token>

#include "vantro/llm/error.hpp"

namespace vantro::llm {

// Sleeps for the delay; returns false when `stop` ended the wait early.
using Sleeper = std::function<bool(std::chrono::milliseconds, std::stop_token)>;

bool sleep_unless_stopped(std::chrono::milliseconds delay, std::stop_token stop);

struct RetryPolicy {
  unsigned max_retries = 2;
  // A server asking for a longer wait than this gets no retry: the call fails at once.
  std::chrono::milliseconds max_server_delay = std::chrono::seconds(60);
  Sleeper sleep = sleep_unless_stopped;
};

// 500 ms doubled per retry already made, the doubling capped at three.
std::chrono::milliseconds backoff_delay(unsigned retries_made) noexcept;

enum class RetryDecision { Retry, GiveUp, Cancelled };

// Decides on retry number `retries_made + 1` after `error`; when retrying, logs the warning and
// sleeps first.
RetryDecision wait_before_retry(const LlmError& error, unsigned retries_made, const RetryPolicy& policy,
                                std::stop_token stop);

template <class T>
[[nodiscard]] std::expected<T, LlmError> retry_with_backoff(const std::function<std::expected<T, LlmError>()>& attempt,
                                                            const RetryPolicy& policy, std::stop_token stop = {}) {
  for (unsigned n = 0;; ++n) {
    auto result = attempt();
    if (result) return result;
    switch (wait_before_retry(result.error(), n, policy, stop)) {
      case RetryDecision::Retry: break;
      case RetryDecision::GiveUp: return result;
      case RetryDecision::Cancelled: return std::unexpected(LlmError::aborted());
    }
  }
}

}  // namespace vantro::llm
