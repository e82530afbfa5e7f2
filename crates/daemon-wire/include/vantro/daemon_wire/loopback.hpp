#pragma once
// The one rule for a host that names this machine's loopback interface, for both sides: where the client
// may speak plain HTTP to a daemon, where the daemon may serve it, and where a daemon receives the
// browser's OAuth callback itself. "localhost", "127.0.0.1" and the IPv6 loopback address ("::1", or
// "[::1]" as a URL writes it), letter case aside.

#include <string>
#include <string_view>

#include "vantro/common/ascii.hpp"

namespace vantro::daemon_wire {

inline bool is_loopback_host(std::string_view host) {
  const std::string lowered = common::ascii_lower(host);
  return lowered == "localhost" || lowered == "127.0.0.1" || lowered == "::1" || lowered == "[::1]";
}

}  // namespace vantro::daemon_wire
