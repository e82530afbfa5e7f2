#pragma once
// The table of MCP OAuth sign-in flows: one entry per flow id, in memory only (flows do not survive a restart).
// Only a pending flow ever changes state; whoever moves it on (status at its expiry, cancel, a newer begin for the
// same server, the callback task) also triggers its cancellation, so its callback task stops waiting. Every method
// takes the table's one lock for the update alone and never holds it across a network exchange.

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "vantro/common/clock.hpp"
#include "vantro/engine/api/extension_records.hpp"

namespace vantro::engine {

struct McpOAuthFlow {
  std::string server_id;
  api::McpOAuthFlowStatus status;
  std::stop_source cancellation;  // shared with the flow's callback task
  std::chrono::system_clock::time_point expires_at;
};

struct McpOAuthFlowView {
  std::string server_id;
  api::McpOAuthFlowStatus status;
  std::chrono::system_clock::time_point expires_at;
};

class McpOAuthFlows {
 public:
  explicit McpOAuthFlows(std::shared_ptr<const common::Clock> clock) : clock_(std::move(clock)) {}

  const std::shared_ptr<const common::Clock>& clock() const { return clock_; }

  // Drops flows whose expiry lies 600 s or more back, cancels the server's pending flows (one sign-in per server)
  // and adds the new pending flow. Answers the token the callback task is to watch.
  std::stop_token start(const std::string& flow_id, const std::string& server_id,
                        std::chrono::system_clock::time_point expires_at);
  // The flow, a pending one past its expiry turned expired (and cancelled) first; nothing when it is not there.
  std::optional<McpOAuthFlowView> status(const std::string& flow_id);
  // A pending flow becomes cancelled; any other state stays. False when the flow is not there.
  bool cancel(const std::string& flow_id);
  // Every pending flow of the server becomes cancelled; flows are kept.
  void cancel_pending(std::string_view server_id);
  // The callback task's outcome, kept only while the flow is still pending.
  void finish(const std::string& flow_id, api::McpOAuthFlowStatus status);
  // Cancels every pending flow, so that their tasks end (the service is going away).
  void cancel_all();

 private:
  std::shared_ptr<const common::Clock> clock_;
  std::mutex mutex_;
  std::map<std::string, McpOAuthFlow> flows_;
};

// The flow lifetime and how long an ended flow is kept after its expiry.
inline constexpr std::chrono::seconds kOAuthFlowLifetime{300};
inline constexpr std::chrono::seconds kOAuthFlowPurgeAge{600};

// RFC 3339 in UTC with "+00:00" and only the fraction digits that are not zero (0, 3, 6 or 9).
std::string flow_time_text(std::chrono::system_clock::time_point at);

}  // namespace vantro::engine
