#pragma once
// The OAuth callback relay: a client's loopback listener posts the browser's request target for a flow,
// and the flow's completion answers with the page the browser is shown. A flow stays open until its
// deadline and until an attempt completes it with a 2xx page: a failed attempt (a stray request, a
// browser retry, a client that went silent) leaves it waiting for the real callback. A completion that
// fails (the engine's listener of the flow is gone) ends the flow.

#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "vantro/daemon_wire/records.hpp"
#include "vantro/transcript/api_error.hpp"

namespace vantro::daemon {

class OAuthRelay {
 public:
  // The page for the browser, or an error that ends the flow (its other end is gone).
  using Complete =
      std::function<std::expected<daemon_wire::OAuthRelayResult, transcript::ApiError>(const std::string& target)>;
  using Clock = std::chrono::steady_clock;

  // Opens a flow that `complete` finishes; replaces an open flow of the same id.
  void open_flow(const std::string& flow_id, Complete complete, Clock::time_point deadline);
  // The flow's page for the target. Fails with "oauth_flow_not_found" for an unknown, finished or expired
  // flow and with "oauth_relay_target_invalid" for a target that is not an origin-form request target.
  [[nodiscard]] std::expected<daemon_wire::OAuthRelayResult, transcript::ApiError> relay(
      const daemon_wire::OAuthRelayReq& req);

 private:
  struct Flow {
    Complete complete;
    Clock::time_point deadline;
  };
  std::mutex mutex_;
  std::map<std::string, Flow> flows_;
};

}  // namespace vantro::daemon
