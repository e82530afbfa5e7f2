// A driver run on the caller's thread under a watch: which of the driver, the deadline and the
// cancellation the outcome is given to.
#include <gtest/gtest.h>

#include <thread>

#include "race.hpp"

namespace vantro::database {
namespace {

using namespace std::chrono_literals;

// Waits until the abort fires (the watch must fire it) and then fails as a shut socket would.
tool_api::ToolResult fail_once_aborted(DriverAbort& abort) {
  while (!abort.fired()) std::this_thread::sleep_for(1ms);
  return std::unexpected(tool_api::ToolError::failed("connection shut"));
}

TEST(WatchDriver, OutcomeGoesToTheDriverTheDeadlineOrTheCancellation) {
  struct Case {
    std::string name;
    std::function<tool_api::ToolResult(DriverAbort&)> driver;
    bool cancel_before = false;
    bool cancel_during = false;
    RaceWinner winner;
    bool succeeded = false;
    bool short_deadline = false;
  };
  const auto late = [](bool ok) {
    return [ok](DriverAbort&) -> tool_api::ToolResult {
      std::this_thread::sleep_for(150ms);  // past the deadline, heedless of the abort
      if (ok) return tool_api::ToolOutput::from_string("ok");
      return std::unexpected(tool_api::ToolError::failed("late failure"));
    };
  };
  const std::vector<Case> cases{
      {"an early failure is the driver's",
       [](DriverAbort&) -> tool_api::ToolResult { return std::unexpected(tool_api::ToolError::failed("refused")); },
       false, false, RaceWinner::Driver},
      {"a failure past the deadline is the deadline's", late(false), false, false, RaceWinner::Deadline, false, true},
      {"a success past the deadline wins", late(true), false, false, RaceWinner::Driver, true, true},
      {"the deadline aborts a hung driver", fail_once_aborted, false, false, RaceWinner::Deadline, false, true},
      {"a cancellation aborts a hung driver", fail_once_aborted, false, true, RaceWinner::Cancelled},
      {"a call cancelled before it starts", fail_once_aborted, true, false, RaceWinner::Cancelled},
      {"a success wins over a cancellation",
       [](DriverAbort& abort) -> tool_api::ToolResult {
         while (!abort.fired()) std::this_thread::sleep_for(1ms);
         return tool_api::ToolOutput::from_string("ok");
       },
       false, true, RaceWinner::Driver, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::stop_source stop;
    if (c.cancel_before) stop.request_stop();
    std::jthread canceller;
    if (c.cancel_during)
      canceller = std::jthread([&] {
        std::this_thread::sleep_for(20ms);
        stop.request_stop();
      });
    // Only a case about the deadline has one short enough to pass; the others never reach theirs.
    const auto deadline = c.short_deadline ? std::chrono::milliseconds(100) : std::chrono::milliseconds(60000);
    RaceOutcome outcome = watch_driver(c.driver, deadline, stop.get_token());
    EXPECT_EQ(outcome.winner, c.winner);
    EXPECT_EQ(outcome.result.has_value(), c.succeeded);
    if (c.winner == RaceWinner::Driver && !c.succeeded) {
      EXPECT_EQ(outcome.result.error().message(), "refused");
    }
  }
}

}  // namespace
}  // namespace vantro::database
