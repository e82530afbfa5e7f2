#include "oauth_relay.hpp"

#include <algorithm>

namespace vantro::daemon {
namespace {

constexpr std::size_t kMaxTarget = 8192;

// "/path?query" as a browser's request line carries it: no scheme or host, nothing that could end the
// line or the head.
bool is_origin_form(const std::string& target) {
  return !target.empty() && target.front() == '/' && target.size() <= kMaxTarget &&
         std::none_of(target.begin(), target.end(),
                      [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; });
}

}  // namespace

void OAuthRelay::open_flow(const std::string& flow_id, Complete complete, Clock::time_point deadline) {
  std::lock_guard lock(mutex_);
  flows_[flow_id] = Flow{std::move(complete), deadline};
}

std::expected<daemon_wire::OAuthRelayResult, transcript::ApiError> OAuthRelay::relay(
    const daemon_wire::OAuthRelayReq& req) {
  if (!is_origin_form(req.target))
    return std::unexpected(
        transcript::ApiError::invalid_argument("oauth_relay_target_invalid", "浏览器 callback 请求目标无效"));
  Complete complete;
  {
    std::lock_guard lock(mutex_);
    std::erase_if(flows_, [now = Clock::now()](const auto& entry) { return entry.second.deadline <= now; });
    auto found = flows_.find(req.flow_id);
    if (found == flows_.end()) return std::unexpected(transcript::ApiError::not_found("oauth flow", req.flow_id));
    complete = found->second.complete;
  }
  auto result = complete(req.target);
  if (!result || (result->status >= 200 && result->status <= 299)) {
    std::lock_guard lock(mutex_);
    flows_.erase(req.flow_id);
  }
  return result;
}

}  // namespace vantro::daemon
