#pragma once
// The streamable-HTTP transport: every message is a POST; a request's answer comes back as JSON or as
// a server-sent event stream that may carry server requests and notifications before it.

#include <expected>
#include <memory>
#include <string_view>

#include "rpc_session.hpp"
#include "vantro/mcp/connect_context.hpp"
#include "vantro/mcp/error.hpp"
#include "vantro/mcp/resolve.hpp"

namespace vantro::mcp::detail {

// Every request to an OAuth server carries the stored access token, refreshed first when it has expired.
[[nodiscard]] std::expected<StartedWire, McpError> start_http(std::string_view server_id, const ResolvedHttp& http,
                                                              std::shared_ptr<RpcSession> session,
                                                              const ConnectContext& context,
                                                              std::chrono::nanoseconds limit, std::stop_token stop);

}  // namespace vantro::mcp::detail
