#pragma once
// A `vantro-daemon` started by a test as a process of its own.
#include <chrono>
#include <string>
#include <string_view>

#include "vantro/common/child_process.hpp"
#include "vantro/testing/expected.hpp"

namespace vantro::daemon::test {

// What the daemon printed until it said it is listening, or until it ended or a minute went by.
inline std::string wait_until_listening(common::ChildProcess& daemon) {
  std::string said;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (said.find("listening on") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    auto end = vantro::testing::must(
        daemon.pump({.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(100)},
                    [&](common::Stream, std::string_view bytes) { said += bytes; }));
    if (end == common::PumpEnd::Done) break;
  }
  return said;
}

}  // namespace vantro::daemon::test
