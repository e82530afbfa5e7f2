#pragma once
// Whether a managed runtime exists for the host it runs on, and what the user is told when it does not. The
// downloads are the publishers' Linux packages for x86_64 and aarch64; model files suit every host.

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

// The system and machine this process runs on, as uname names them ("linux", "x86_64" or "aarch64").
struct HostPlatform {
  std::string os;
  std::string arch;
  std::string label() const { return os + "-" + arch; }
  // Linux on x86_64 or aarch64: the hosts the publishers build programs for.
  bool linux_with_builds() const;
};
HostPlatform host_platform();

// Supported for the model files everywhere, and for Node.js, FFmpeg and Python on Linux x86_64 and aarch64.
// Whisper.cpp (no Linux build is published), the rest of those elsewhere and any other id are unsupported with
// a message naming the host and what to do instead. Never fails.
[[nodiscard]] PlatformStatus runtime_platform_status(std::string_view runtime_id, const HostPlatform& host);
[[nodiscard]] PlatformStatus runtime_platform_status(std::string_view runtime_id);

// The status of a set of runtimes taken together: supported when none is unsupported, the messages of the
// unsupported ones joined with a space, their alternatives sorted with duplicates removed.
[[nodiscard]] PlatformStatus merged_platform_status(std::span<const std::string> runtime_ids);

// Whether the system has every program of the runtime on PATH, where the tools look when no runtime provides it.
bool provided_by_system(std::string_view runtime_id);

// A group's status: its members merged, leaving out those this host has no build of whose programs the system
// has (the tools use those from PATH).
[[nodiscard]] PlatformStatus group_platform_status(std::span<const std::string> runtime_ids);

// The reply text of a refused install: the message, then the alternatives, separated by single spaces.
[[nodiscard]] std::string unsupported_text(const PlatformStatus& status);

}  // namespace vantro::marketplace::runtimes
