#pragma once
// Runs a blocking network driver on its own thread against a deadline and the call's cancellation.
// The loser is stopped through its DriverAbort (socket shut, server asked to cancel) and, should it
// still not end, left to finish on its own: it holds only copies.

#include <chrono>
#include <functional>
#include <stop_token>

#include "drivers.hpp"

namespace vantro::database {

enum class RaceWinner { Driver, Deadline, Cancelled };

struct RaceOutcome {
  RaceWinner winner = RaceWinner::Driver;
  tool_api::ToolResult result;  // the driver's, when it won
};

RaceOutcome race_driver(std::function<tool_api::ToolResult(DriverAbort&)> driver, std::chrono::milliseconds deadline,
                        std::stop_token cancel);

// The same outcome with the driver on the caller's thread, sparing the hand-over of every call to another
// thread: a pooled thread watches the deadline and the cancellation fires the abort. Only for a driver
// whose every wait ends once aborted (a name lookup does not: use it for an address, not a host name).
RaceOutcome watch_driver(const std::function<tool_api::ToolResult(DriverAbort&)>& driver,
                         std::chrono::milliseconds deadline, std::stop_token cancel);

}  // namespace vantro::database
