#pragma once
// Fresh random secrets for the daemon (SHA-256 is common::Digest).

#include <cstddef>
#include <string>

namespace vantro::daemon {

// `bytes` bytes from the system's random source as lower-case hex; aborts when none can be drawn (a
// secret must never be predictable).
std::string random_hex(std::size_t bytes);

}  // namespace vantro::daemon
