#pragma once
// A live, initialised MCP session over a child's stdio or over streamable HTTP, and how one is made.
//
// connect_server starts the transport and runs `initialize` under the handshake limit. A child server
// gets an allow-listed environment (PATH, HOME, locale, temporary folder, proxy and certificate
// settings, ...) plus the definition's own `env`: never the master key, provider keys or other
// secrets of this program. Every failure is Unavailable for the server; texts name an HTTP endpoint
// by its label, never by its URL.
//
// A connection is shared; dropping the last reference ends the session and kills the child's group.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "vantro/codec/document.hpp"
#include "vantro/mcp/connect_context.hpp"
#include "vantro/mcp/error.hpp"
#include "vantro/mcp/resolve.hpp"
#include "vantro/mcp/text_hygiene.hpp"

namespace vantro::mcp {

namespace detail {
class RpcSession;
class Wire;
}  // namespace detail

class McpClientHandler;

// What one tool call passes besides name and arguments.
struct CallOptions {
  std::stop_token stop;
  // Receives each `notifications/progress` of the call (its params object).
  std::function<void(const codec::JsonDocument&)> progress;
  // Server requests during the call are answered in this context.
  std::shared_ptr<const InteractionContext> interaction;
};

class McpConnection {
 public:
  McpConnection(std::string server_id, std::shared_ptr<const McpClientHandler> handler,
                std::shared_ptr<detail::RpcSession> session, std::shared_ptr<detail::Wire> wire,
                std::shared_ptr<StderrTail> tail);
  ~McpConnection();
  McpConnection(const McpConnection&) = delete;
  McpConnection& operator=(const McpConnection&) = delete;

  const std::string& server_id() const { return server_id_; }
  const ConnectContext& connect_context() const;
  std::chrono::steady_clock::time_point connected_at() const { return connected_at_; }
  std::shared_ptr<const StderrTail> stderr_lines() const { return tail_; }

  // Every page of `tools/list`, following cursors; a repeated cursor ends it. A whole listing is held
  // to the bounds above: past them it fails, naming the server, as a server paging for ever would.
  // Fails with Failed "tools/list failed: {error}{stderr tail}"; nothing gathered is kept.
  // Each page must come within `page_limit`: a server that never answers cannot hold a refresh for ever.
  [[nodiscard]] std::expected<std::vector<codec::JsonDocument>, McpError> list_tools(
      std::stop_token stop = {}, std::chrono::nanoseconds page_limit = std::chrono::minutes(1));

  // `tools/call` with an arguments member only when given. A result marked isError is still a result.
  // Fails with Timeout (whole seconds of the limit) or Failed "{tool}: {error}{stderr tail}"; a
  // cancelled call fails with General "cancelled" after telling the server.
  [[nodiscard]] std::expected<codec::JsonDocument, McpError> call_tool(std::string_view name,
                                                                       std::optional<codec::JsonDocument> arguments,
                                                                       std::chrono::nanoseconds timeout,
                                                                       const CallOptions& options = {});

  // True once the session ended (the server exited, the transport failed, or it was closed).
  bool is_closed() const;

  // Whether the server said its tools changed (`notifications/tools/list_changed`) since the last listing
  // on this connection began, or since it was made when it never listed.
  bool tools_outdated() const;
  // How many such notices came; waits until more than `beyond` did, at most `limit` (or the session ends).
  std::uint64_t wait_tools_changed(std::uint64_t beyond, std::chrono::nanoseconds limit) const;

 private:
  std::string server_id_;
  std::shared_ptr<const McpClientHandler> handler_;
  std::shared_ptr<detail::RpcSession> session_;
  std::shared_ptr<detail::Wire> wire_;
  std::shared_ptr<StderrTail> tail_;
  std::chrono::steady_clock::time_point connected_at_;
  std::atomic<std::uint64_t> listed_at_ = 0;  // notices counted when the last listing began
};

// Starts the transport and completes the handshake within `handshake_limit`. A stop abandons the
// attempt (General "cancelled").
[[nodiscard]] std::expected<std::shared_ptr<McpConnection>, McpError> connect_server(
    std::string_view server_id, const ResolvedTransport& transport, std::chrono::nanoseconds handshake_limit,
    const ConnectContext& context, std::stop_token stop = {});

// The child environment's inherited names: these and LC_* / XDG_* pass, everything else stays out.
bool is_allowed_child_variable(std::string_view name);

}  // namespace vantro::mcp
