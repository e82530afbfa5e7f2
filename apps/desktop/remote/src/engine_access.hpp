#pragma once
// What the client's own sources reach inside the remote engine.

#include <span>

#include "vantro/desktop/remote/http_client.hpp"
#include "vantro/desktop/remote/remote_engine.hpp"

namespace vantro::desktop::remote {

struct RemoteEngine::Private {
  static const std::optional<std::string>& token(const RemoteEngine& engine) { return engine.token_; }
  static const HttpClient& client(const RemoteEngine& engine) { return *engine.client_; }
  static const RemoteTiming& timing(const RemoteEngine& engine) { return engine.timing_; }
  static void remember_event_id(RemoteEngine& engine, const std::string& session_id, const std::string& id) {
    std::lock_guard lock(engine.last_event_ids_mutex_);
    engine.last_event_ids_[session_id] = id;
  }
  static void forget_event_id(RemoteEngine& engine, const std::string& session_id) {
    std::lock_guard lock(engine.last_event_ids_mutex_);
    engine.last_event_ids_.erase(session_id);
  }
  // One argument of an operation and its writer into the body.
  struct RpcArg {
    const void* value;
    bool (*write)(std::string& out, const void* value, bool in_array);
  };
  // Reads a 2xx reply's body into `value` (nullptr for an operation that answers nothing).
  using RpcReplyReader = bool (*)(std::string_view body, void* value, std::string& error);
  // POST /api/rpc/<name> with the arguments as its body; nullopt when the reply was read into `value`.
  // A post nobody answered marks the daemon unreachable, a read reply reachable.
  static std::optional<transcript::ApiError> exchange(RemoteEngine& engine, std::string_view name,
                                                      std::span<const RpcArg> args, RpcReplyReader read, void* value);
};

// What an operation's reply leads to beyond itself: nothing, except that an OAuth flow begun on a daemon
// of another machine gets the callback relay on this one, and a cancelled flow's relay ends.
template <class R, class... Args>
engine::Reply<R> after_reply(RemoteEngine&, engine::Reply<R> reply, const Args&...) {
  return reply;
}
engine::Reply<api::McpOAuthBeginResult> after_reply(RemoteEngine& engine, engine::Reply<api::McpOAuthBeginResult> reply,
                                                    const api::McpOAuthBeginReq& req);
engine::Reply<void> after_reply(RemoteEngine& engine, engine::Reply<void> reply, const api::McpOAuthCancelReq& req);

}  // namespace vantro::desktop::remote
