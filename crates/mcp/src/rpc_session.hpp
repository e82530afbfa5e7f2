#pragma once
// JSON-RPC 2.0 over any message wire: request ids and their waiters, server requests answered through
// the client handler (each on its own thread, since an elicitation waits for the user), progress
// notifications routed to the request that asked for them, and `notifications/cancelled` for every
// request given up (time-out or cancellation).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "vantro/codec/document.hpp"
#include "vantro/codec/fwd.hpp"
#include "vantro/mcp/client_handler.hpp"

namespace vantro::mcp::detail {

// How a request ended when no result came.
struct RpcFailure {
  enum class Kind { Error, Closed, TimedOut, Cancelled };
  Kind kind = Kind::Closed;
  std::int64_t code = 0;
  std::string text;
};

// One transport: sends whole messages and feeds what arrives to the session.
class Wire {
 public:
  virtual ~Wire() = default;
  // `request_id` names the request the message carries, for transports that answer per send.
  [[nodiscard]] virtual std::expected<void, std::string> send(std::string message,
                                                              std::optional<std::int64_t> request_id) = 0;
  // Whether the request's message still waits to be written: the server is not reading its input.
  virtual bool unsent(std::int64_t /*request_id*/) const { return false; }
  // The request was given up (time-out or cancellation): a transport still waiting for its answer stops.
  virtual void abandon(std::int64_t /*request_id*/) {}
  // The protocol version the handshake agreed on, for transports that name it on every message.
  virtual void negotiated(std::string /*version*/) {}
  // The handshake is complete: a transport that listens for the server's own messages starts doing so.
  virtual void ready() {}
  // Reads and delivers the server's messages on the calling thread until `answered()` holds, the deadline
  // passes, `stop` is asked or the stream ends: a lone call in flight then waits for no other thread. False
  // when the transport cannot (another thread is reading): the caller waits for its delivery instead.
  virtual bool read_in_place(const std::function<bool()>& /*answered*/,
                             std::optional<std::chrono::steady_clock::time_point> /*deadline*/,
                             const std::stop_token& /*stop*/) {
    return false;
  }
  // Stops the transport's threads; afterwards nothing is delivered. Idempotent.
  virtual void close() = 0;
};

// A started transport and how its handshake failures are worded.
struct StartedWire {
  std::shared_ptr<Wire> wire;
  std::string subject;
  std::string url;    // hidden in failure texts
  std::string label;  // shown in its place
};

using ProgressFn = std::function<void(const codec::JsonDocument& params)>;

struct RequestOptions {
  std::optional<std::chrono::steady_clock::time_point> deadline;
  std::stop_token stop;
  ProgressFn progress;
  // The interaction context server requests are answered in while this request is in flight.
  std::shared_ptr<const InteractionContext> interaction;
  // Whether a request given up is announced with `notifications/cancelled` (never for initialize).
  bool announce_cancel = true;
};

class RpcSession : public std::enable_shared_from_this<RpcSession> {
 public:
  explicit RpcSession(std::shared_ptr<const McpClientHandler> handler) : handler_(std::move(handler)) {}

  // Set once before the first request; cleared by end().
  void attach(std::weak_ptr<Wire> wire);
  // The server the session talks to, for its warnings. Set once before the first request.
  void name_server(std::string server_id) { server_id_ = std::move(server_id); }

  [[nodiscard]] std::expected<codec::JsonDocument, RpcFailure> request(std::string_view method,
                                                                       codec::JsonDocument params,
                                                                       const RequestOptions& options);
  // Writes a request's params as the members of one object, straight into the request's text (a call
  // builds no tree around them); the session adds its own members after them.
  using ParamsWriter = std::function<void(codec::JsonWriter&)>;
  [[nodiscard]] std::expected<codec::JsonDocument, RpcFailure> request(std::string_view method,
                                                                       const ParamsWriter& params,
                                                                       const RequestOptions& options);
  void notify(std::string_view method, codec::JsonDocument params);

  // One incoming message (or batch) as text. Unreadable messages are logged and dropped. `related` names
  // the request whose exchange carried it, for transports that answer per request.
  void deliver(std::string_view text, std::optional<std::int64_t> related = std::nullopt);
  // Fails one request (a transport that answers per send could not deliver it).
  void fail(std::int64_t id, std::string text);
  // The session is over: every waiter fails with the reason, later requests fail at once.
  void end(std::string reason);
  bool ended() const;
  // Whether a request still waits for its answer.
  bool awaited() const;

  // How many `notifications/tools/list_changed` arrived; waits until more than `beyond` did, at most `limit`.
  std::uint64_t tools_changed() const;
  std::uint64_t wait_tools_changed(std::uint64_t beyond, std::chrono::nanoseconds limit) const;

 private:
  struct Pending {
    std::optional<std::expected<codec::JsonDocument, RpcFailure>> outcome;
    ProgressFn progress;
    std::shared_ptr<const InteractionContext> interaction;
  };

  struct Opened {
    std::int64_t id;
    std::shared_ptr<Pending> pending;
  };

  // A new request's id and waiter; fails when the session is over.
  std::expected<Opened, RpcFailure> open(const RequestOptions& options);
  // Sends the opened request's text and waits for its outcome.
  std::expected<codec::JsonDocument, RpcFailure> exchange(const Opened& opened, std::string text,
                                                          const RequestOptions& options);
  void settle(std::int64_t id, std::expected<codec::JsonDocument, RpcFailure> outcome);
  // Takes the result out of the message it answers.
  void handle_message(codec::JsonDocument& held, std::optional<std::int64_t> related);
  // A message the reader refused: its request (when the id can be found) fails with the reason.
  void deliver_unreadable(std::string_view text, const std::string& reason);
  void answer(codec::JsonDocument id, std::string method, codec::JsonDocument params,
              std::optional<std::int64_t> related);
  // The interaction context of the call a server request serves, null when no call can be named.
  std::shared_ptr<const InteractionContext> serving_call(const codec::JsonDocument& params,
                                                         std::optional<std::int64_t> related) const;
  [[nodiscard]] std::expected<void, std::string> send(std::string text, std::optional<std::int64_t> id);

  std::shared_ptr<const McpClientHandler> handler_;
  mutable std::mutex mutex_;
  mutable std::condition_variable_any changed_;
  std::weak_ptr<Wire> wire_;
  std::int64_t next_id_ = 1;
  int answering_ = 0;  // server requests being answered, each on its own thread
  std::map<std::int64_t, std::shared_ptr<Pending>> pending_;
  bool ended_ = false;
  std::uint64_t tools_changed_ = 0;
  std::string end_reason_;
  std::string server_id_;
};

}  // namespace vantro::mcp::detail
