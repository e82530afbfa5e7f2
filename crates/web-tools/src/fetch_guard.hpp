#pragma once
// The refusals of one web_fetch call: labels that say where a URL came from, the checks of a URL's host
// and of the addresses a name resolves to, and the first refusal recorded while libcurl connects.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "url_parts.hpp"
#include "vantro/web_tools/web_fetch.hpp"

namespace vantro::web_tools {

// "refused {label}: {reason}. web_fetch reaches public addresses only — …"
std::string refusal_message(std::string_view label, std::string_view reason);

// The refusal of a URL by its scheme, a missing host, or a host that is an address with a class;
// nothing for a host name (judged when resolved) or a public address.
std::optional<std::string> check_target(const FetchOptions& options, const UrlParts& url, std::string_view label);

// The host without brackets, ASCII-lowercased.
std::string bare_host(std::string_view host);

// First-writer-wins: the refusal of a connect attempt made on another stack frame of libcurl's.
class FetchGuard {
 public:
  void record(std::string message) {
    const std::lock_guard lock(mutex_);
    if (!refusal_) refusal_ = std::move(message);
  }
  std::optional<std::string> refusal() const {
    const std::lock_guard lock(mutex_);
    return refusal_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> refusal_;
};

}  // namespace vantro::web_tools
