#pragma once
// The OAuth callback relay: a client's loopback listener posts the browser's request target for a flow,
// and the flow's completion answers with the page the browser is shown. A flow stays open until its
// deadline and until an attempt completes it with a 2xx page: a failed attempt (a stray request, a
// browser retry, a client that went silent) leaves it waiting for the real callback. A completion that
// fails (the engine's listener of the flow is gone) ends the flow, and so does the engine's own end of it.

#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vantro/daemon_wire/records.hpp"
#include "vantro/transcript/api_error.hpp"

namespace vantro::daemon {

class OAuthRelay {
 public:
  using Result = std::expected<daemon_wire::OAuthRelayResult, transcript::ApiError>;
  // The page for the browser, or an error that ends the flow (its other end is gone).
  using Complete = std::function<Result(const std::string& target)>;
  using Clock = std::chrono::steady_clock;

  OAuthRelay();

  // Opens a flow that `complete` finishes; replaces an open flow of the same id.
  void open_flow(const std::string& flow_id, Complete complete, Clock::time_point deadline);
  // The attempt for the target: it runs the flow's completion and ends the flow when that says so, and
  // shares all it uses, so it may run on after the relay is gone. Fails with "oauth_flow_not_found" for an
  // unknown, finished or expired flow and with "oauth_relay_target_invalid" for a target that is not an
  // origin-form request target.
  [[nodiscard]] std::expected<std::function<Result()>, transcript::ApiError> attempt(
      const daemon_wire::OAuthRelayReq& req);
  // `attempt` run at once.
  [[nodiscard]] Result relay(const daemon_wire::OAuthRelayReq& req);

  // The ids of the open flows, and the end of one the engine no longer has pending.
  std::vector<std::string> open_flows();
  void end_flow(const std::string& flow_id);

 private:
  struct Flow {
    Complete complete;
    Clock::time_point deadline;
  };
  struct Flows {
    std::mutex mutex;
    std::map<std::string, Flow> open;
  };
  std::shared_ptr<Flows> flows_;
};

}  // namespace vantro::daemon
