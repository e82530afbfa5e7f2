#include "vantro/llm/retry.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include <fmt/format.h>

#include "vantro/telemetry/logging.hpp"

namespace vantro::llm {
namespace {

constexpr std::string_view kRetryLogTarget = "vantro::llm::retry";

}  // namespace

bool sleep_unless_stopped(std::chrono::milliseconds delay, std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any cv;
  std::unique_lock lock(mutex);
  cv.wait_for(lock, stop, delay, [] { return false; });
  return !stop.stop_requested();
}

std::chrono::milliseconds backoff_delay(unsigned retries_made) noexcept {
  return std::chrono::milliseconds(500) * (1u << std::min(retries_made, 3u));
}

RetryDecision wait_before_retry(const LlmError& error, unsigned retries_made, const RetryPolicy& policy,
                                std::stop_token stop) {
  if (!error.retryable || retries_made >= policy.max_retries) return RetryDecision::GiveUp;
  std::chrono::milliseconds delay = backoff_delay(retries_made);
  if (error.retry_after_ms) {
    const auto asked = *error.retry_after_ms;
    if (asked > static_cast<std::uint64_t>(policy.max_server_delay.count())) {
      telemetry::log(telemetry::Level::warn, kRetryLogTarget,
                     fmt::format("服务器要求等待 {}ms，超过上限 {}ms，不再重试：{}", asked,
                                 policy.max_server_delay.count(), error.display()),
                     {{"kind", std::string(kind_name(error.kind))}});
      return RetryDecision::GiveUp;
    }
    delay = std::chrono::milliseconds(asked);
  }
  const unsigned attempt = retries_made + 1;
  telemetry::log(telemetry::Level::warn, kRetryLogTarget,
                 fmt::format("第 {} 次重试，{}ms 后：{}", attempt, delay.count(), error.display()),
                 {{"attempt", std::to_string(attempt)}, {"kind", std::string(kind_name(error.kind))}});
  if (stop.stop_requested() || !policy.sleep(delay, stop)) return RetryDecision::Cancelled;
  return RetryDecision::Retry;
}

}  // namespace vantro::llm
