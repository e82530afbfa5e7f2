#pragma once
// Whether a managed runtime exists for the host the catalogue is built for, and what the user is told when
// it does not. The downloads are the publishers' windows-x86_64 packages, so that is the host named.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantro::marketplace::runtimes {

struct PlatformStatus {
  std::string os{};
  std::string arch{};
  bool supported = false;
  std::optional<std::string> message{};
  std::vector<std::string> alternatives{};
  bool operator==(const PlatformStatus&) const = default;
};

// Supported for the seven catalogue runtimes; any other id is unsupported with a message and two
// alternatives. Never fails.
[[nodiscard]] PlatformStatus runtime_platform_status(std::string_view runtime_id);

// The status of a set of runtimes taken together: supported when none is unsupported, the messages of the
// unsupported ones joined with a space, their alternatives sorted with duplicates removed.
[[nodiscard]] PlatformStatus merged_platform_status(std::span<const std::string> runtime_ids);

// The reply text of a refused install: the message, then the alternatives, separated by single spaces.
[[nodiscard]] std::string unsupported_text(const PlatformStatus& status);

}  // namespace vantro::marketplace::runtimes
