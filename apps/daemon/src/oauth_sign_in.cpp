// A begun flow's relay: the browser's request, sent on to the engine's loopback callback listener.
#include "oauth_sign_in.hpp"

#include <httplib.h>

#include <charconv>

#include "oauth_relay.hpp"
#include "vantro/codec/codec.hpp"
#include "vantro/codec/timestamp.hpp"
#include "vantro/engine/api/extension_records.hpp"

namespace vantro::daemon {
namespace {

using Clock = OAuthRelay::Clock;

// The engine's listener answers once the code exchange is done; the desktop waits 40 s for the relay.
constexpr time_t kCallbackSeconds = 35;
// A flow whose expiry does not read is kept as long as the engine keeps a pending flow at most.
constexpr std::chrono::minutes kFallbackLife{10};

// The port of "http://127.0.0.1:<port>/oauth/callback", the only callback address the engine makes.
std::optional<int> callback_port(std::string_view redirect) {
  constexpr std::string_view head = "http://127.0.0.1:";
  constexpr std::string_view tail = "/oauth/callback";
  if (!redirect.starts_with(head) || !redirect.ends_with(tail)) return std::nullopt;
  const auto digits = redirect.substr(head.size(), redirect.size() - head.size() - tail.size());
  int port = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (ec != std::errc{} || end != digits.data() + digits.size() || port <= 0 || port > 65535) return std::nullopt;
  return port;
}

Clock::time_point deadline_of(const std::string& expires_at) {
  codec::Timestamp at;
  std::string error;
  if (!codec::parse_rfc3339(expires_at, at, error)) return Clock::now() + kFallbackLife;
  const auto left = at.to_sys() - std::chrono::system_clock::now();
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(left);
}

}  // namespace

void relay_begun_flow(OAuthRelay& relay, const HttpReply& reply) {
  if (reply.status != 200) return;
  auto begun = codec::read_json<engine::api::McpOAuthBeginResult>(reply.body);
  if (!begun) return;
  const auto port = callback_port(begun->redirect_uri);
  if (!port) return;
  auto complete = [port = *port, flow_id = begun->flow_id](
                      const std::string& target) -> std::expected<daemon_wire::OAuthRelayResult, transcript::ApiError> {
    httplib::Client listener("127.0.0.1", port);
    listener.set_url_encode(false);
    listener.set_connection_timeout(5);
    listener.set_read_timeout(kCallbackSeconds);
    auto page = listener.Get(target);
    // The engine's listener goes when its flow ends: the flow is over.
    if (!page) return std::unexpected(transcript::ApiError::not_found("oauth flow", flow_id));
    return daemon_wire::OAuthRelayResult{page->get_header_value("Content-Type"), page->body,
                                         static_cast<std::uint16_t>(page->status)};
  };
  relay.open_flow(begun->flow_id, std::move(complete), deadline_of(begun->expires_at));
}

void end_flows_the_engine_ended(OAuthRelay& relay, engine::EngineApi& engine) {
  for (const auto& flow_id : relay.open_flows()) {
    const auto reply = call_operation(engine, "extension_mcp_oauth_status",
                                      codec::write_json(engine::api::McpOAuthStatusReq{flow_id}));
    if (reply && reply->status == 200) {
      auto flow = codec::read_json<engine::api::McpOAuthStatusResult>(reply->body);
      if (flow && std::holds_alternative<engine::api::mcp_oauth_flow_status::Pending>(flow->status)) continue;
    }
    relay.end_flow(flow_id);
  }
}

}  // namespace vantro::daemon
