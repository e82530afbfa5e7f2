#pragma once
// MCP sign-in for a desktop on another machine. The engine begins the flow here, with its callback listener
// on this machine's loopback interface, which the user's browser cannot reach; the desktop's relay posts
// the browser's request target instead, and the daemon hands it to that listener, so the engine's own
// callback handling (state check, code exchange, the page) completes the flow.

#include "rpc.hpp"

namespace vantro::daemon {

class OAuthRelay;

// For a successful `extension_mcp_oauth_begin` reply: opens the relay flow of its `flow_id`, until its
// `expires_at`. Anything else is left alone.
void relay_begun_flow(OAuthRelay& relay, const HttpReply& reply);
// Ends the relay flows that the engine no longer has pending: cancelled (by the client, a newer sign-in
// of the same server, a changed configuration, a logout), expired or gone.
void end_flows_the_engine_ended(OAuthRelay& relay, engine::EngineApi& engine);

}  // namespace vantro::daemon
