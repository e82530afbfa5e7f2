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

OAuthRelay::OAuthRelay() : flows_(std::make_shared<Flows>()) {}

void OAuthRelay::open_flow(const std::string& flow_id, Complete complete, Clock::time_point deadline) {
  std::lock_guard lock(flows_->mutex);
  flows_->open[flow_id] = Flow{std::move(complete), deadline};
}

std::expected<std::function<OAuthRelay::Result()>, transcript::ApiError> OAuthRelay::attempt(
    const daemon_wire::OAuthRelayReq& req) {
  if (!is_origin_form(req.target))
    return std::unexpected(
        transcript::ApiError::invalid_argument("oauth_relay_target_invalid", "浏览器 callback 请求目标无效"));
  Complete complete;
  {
    std::lock_guard lock(flows_->mutex);
    std::erase_if(flows_->open, [now = Clock::now()](const auto& entry) { return entry.second.deadline <= now; });
    auto found = flows_->open.find(req.flow_id);
    if (found == flows_->open.end()) return std::unexpected(transcript::ApiError::not_found("oauth flow", req.flow_id));
    complete = found->second.complete;
  }
  return [flows = flows_, complete = std::move(complete), flow_id = req.flow_id, target = req.target] {
    auto result = complete(target);
    if (!result || (result->status >= 200 && result->status <= 299)) {
      std::lock_guard lock(flows->mutex);
      flows->open.erase(flow_id);
    }
    return result;
  };
}

OAuthRelay::Result OAuthRelay::relay(const daemon_wire::OAuthRelayReq& req) {
  auto run = attempt(req);
  if (!run) return std::unexpected(std::move(run.error()));
  return (*run)();
}

std::vector<std::string> OAuthRelay::open_flows() {
  std::lock_guard lock(flows_->mutex);
  std::vector<std::string> ids;
  for (const auto& [id, flow] : flows_->open) ids.push_back(id);
  return ids;
}

void OAuthRelay::end_flow(const std::string& flow_id) {
  std::lock_guard lock(flows_->mutex);
  flows_->open.erase(flow_id);
}

}  // namespace vantro::daemon
