// The MCP OAuth flow table: start, lazy expiry, cancel and the callback task's outcome.
#include "oauth_flows.hpp"

#include "vantro/codec/timestamp.hpp"

namespace vantro::engine {

namespace {

bool is_pending(const api::McpOAuthFlowStatus& status) {
  return std::holds_alternative<api::mcp_oauth_flow_status::Pending>(status);
}

void end_pending(McpOAuthFlow& flow, api::McpOAuthFlowStatus to) {
  if (!is_pending(flow.status)) return;
  flow.status = std::move(to);
  flow.cancellation.request_stop();
}

}  // namespace

std::stop_token McpOAuthFlows::start(const std::string& flow_id, const std::string& server_id,
                                     std::chrono::system_clock::time_point expires_at) {
  std::lock_guard lock(mutex_);
  const auto horizon = clock_->now() - kOAuthFlowPurgeAge;
  std::erase_if(flows_, [&](const auto& entry) { return entry.second.expires_at <= horizon; });
  for (auto& [_, flow] : flows_)
    if (flow.server_id == server_id) end_pending(flow, api::mcp_oauth_flow_status::Cancelled{});
  auto& flow = flows_[flow_id];
  flow = McpOAuthFlow{server_id, api::mcp_oauth_flow_status::Pending{}, std::stop_source(), expires_at};
  return flow.cancellation.get_token();
}

std::optional<McpOAuthFlowView> McpOAuthFlows::status(const std::string& flow_id) {
  std::lock_guard lock(mutex_);
  const auto found = flows_.find(flow_id);
  if (found == flows_.end()) return std::nullopt;
  McpOAuthFlow& flow = found->second;
  if (clock_->now() >= flow.expires_at) end_pending(flow, api::mcp_oauth_flow_status::Expired{});
  return McpOAuthFlowView{flow.server_id, flow.status, flow.expires_at};
}

bool McpOAuthFlows::cancel(const std::string& flow_id) {
  std::lock_guard lock(mutex_);
  const auto found = flows_.find(flow_id);
  if (found == flows_.end()) return false;
  end_pending(found->second, api::mcp_oauth_flow_status::Cancelled{});
  return true;
}

void McpOAuthFlows::cancel_pending(std::string_view server_id) {
  std::lock_guard lock(mutex_);
  for (auto& [_, flow] : flows_)
    if (flow.server_id == server_id) end_pending(flow, api::mcp_oauth_flow_status::Cancelled{});
}

void McpOAuthFlows::finish(const std::string& flow_id, api::McpOAuthFlowStatus status) {
  std::lock_guard lock(mutex_);
  const auto found = flows_.find(flow_id);
  if (found == flows_.end() || !is_pending(found->second.status)) return;
  found->second.status = std::move(status);
}

void McpOAuthFlows::cancel_all() {
  std::lock_guard lock(mutex_);
  for (auto& [_, flow] : flows_) end_pending(flow, api::mcp_oauth_flow_status::Cancelled{});
}

std::string flow_time_text(std::chrono::system_clock::time_point at) {
  const auto nanos = std::chrono::time_point_cast<std::chrono::nanoseconds>(at);
  std::string text = codec::format_rfc3339(codec::Timestamp::from_sys(nanos));
  if (text.ends_with('Z')) text.replace(text.size() - 1, 1, "+00:00");
  return text;
}

}  // namespace vantro::engine
