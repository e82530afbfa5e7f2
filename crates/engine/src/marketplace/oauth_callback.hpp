#pragma once
// The loopback end of an MCP OAuth sign-in: a one-purpose HTTP/1.x listener on 127.0.0.1 that waits for the
// browser's redirect, refuses everything else with a fixed page (a peer off this device, any method but GET, a
// malformed or other target, a missing, repeated or wrong state), lets the MCP client exchange the code, and
// records the flow's outcome. One connection at a time, each answered and closed; the task ends after the first
// accepted callback, on cancellation, at its deadline, or when the listener fails.
//
// Own sockets rather than cpp-httplib: the pages for unreadable heads, lower-case methods, HTTP/2.0 request lines
// and other peers, the silent close of an empty connection and the single-request life are not what a general
// server answers.

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "vantro/common/unique_fd.hpp"
#include "vantro/engine/api/extension_records.hpp"
#include "vantro/mcp/oauth.hpp"

namespace vantro::engine {

class McpHost;
class McpOAuthFlows;

struct OAuthCallbackError {
  enum class Kind : std::uint8_t { Cancelled, TimedOut, ListenerFailed };
  Kind kind = Kind::Cancelled;
  std::string io_error;  // ListenerFailed only
  // "OAuth authorization was cancelled", "OAuth callback timed out", "OAuth callback listener failed: ...".
  std::string message() const;
};

// The limits of one task. `wait` is one deadline for the whole task (monotonic); a connection's head must
// arrive within `head` in total, each read within `read`.
struct CallbackLimits {
  std::chrono::milliseconds wait = std::chrono::seconds(300);
  std::chrono::milliseconds read = std::chrono::seconds(3);
  std::chrono::milliseconds head = std::chrono::seconds(10);
};

// A TCP listener on 127.0.0.1 at a port the system chose.
struct CallbackListener {
  common::UniqueFd fd;
  std::uint16_t port = 0;
  std::string redirect_uri() const;  // "http://127.0.0.1:<port>/oauth/callback"
};
// The error text of socket, bind, listen or getsockname when it fails.
[[nodiscard]] std::expected<CallbackListener, std::string> bind_callback_listener();

// 127.0.0.0/8, or ::1 exactly.
bool is_loopback_peer(const sockaddr_storage& peer);

// One answer to the browser (all fixed texts).
struct CallbackPage {
  std::string_view status_line;
  std::string_view title;
  std::string_view message;
};
namespace callback_pages {
inline constexpr CallbackPage kRejectedOrigin{"403 Forbidden", "Authorization rejected",
                                              "The callback did not originate from this device."};
inline constexpr CallbackPage kUnreadable{"400 Bad Request", "Invalid callback",
                                          "The callback request could not be read."};
inline constexpr CallbackPage kMethod{"405 Method Not Allowed", "Invalid callback",
                                      "Only the OAuth browser redirect is accepted."};
inline constexpr CallbackPage kMalformed{"400 Bad Request", "Invalid callback", "The callback URL was malformed."};
inline constexpr CallbackPage kWaiting{"404 Not Found", "Waiting for authorization",
                                       "This local endpoint only accepts the active OAuth callback."};
inline constexpr CallbackPage kState{"400 Bad Request", "Authorization rejected",
                                     "The OAuth state did not match the active request."};
inline constexpr CallbackPage kSucceeded{"200 OK", "Authorization complete",
                                         "Vantro has securely stored the credentials. You can close this tab."};
inline constexpr CallbackPage kExchangeFailed{
    "400 Bad Request", "Authorization failed",
    "The authorization server response could not be completed. Return to Vantro for details."};
inline constexpr CallbackPage kCancelled{"409 Conflict", "Authorization cancelled",
                                         "The authorization flow was cancelled in Vantro."};
}  // namespace callback_pages

// The whole response: status line, the six fixed header lines, the HTML body with its content policy.
std::string callback_page_response(const CallbackPage& page);
// Writes the response and shuts down the sending side; failures are ignored.
void write_callback_page(int connection, const CallbackPage& page);

struct AcceptedCallback {
  common::UniqueFd connection;
  std::string callback_url;  // the redirect URI with the request's query
};
// Serves connections one after another until one carries the expected callback. Rejected requests are answered
// (or, when empty, closed) and waiting goes on.
[[nodiscard]] std::expected<AcceptedCallback, OAuthCallbackError> serve_oauth_callback(const CallbackListener& listener,
                                                                                       std::string_view redirect_uri,
                                                                                       std::string_view expected_state,
                                                                                       std::stop_token cancellation,
                                                                                       const CallbackLimits& limits);

// Keeps the outcome only while the flow is still pending.
void finish_oauth_flow(McpOAuthFlows& flows, const std::string& flow_id, api::McpOAuthFlowStatus status);

struct OAuthCallbackTask {
  CallbackListener listener;
  std::string redirect_uri;
  std::string expected_state;
  mcp::McpOAuthSession session;
  std::stop_token cancellation;
  std::shared_ptr<McpOAuthFlows> flows;
  std::shared_ptr<McpHost> mcp;
  std::string flow_id;
  std::string server_id;
  CallbackLimits limits;
};
// The task body: waits, exchanges the code (cancellable while it runs), records the flow's outcome, then answers
// the browser. The outcome is recorded before the page is written, so whoever sees the page sees the status too.
void run_oauth_callback_task(OAuthCallbackTask task);

}  // namespace vantro::engine
