#pragma once
// What the client's own sources reach inside the remote engine.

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
  template <class R>
  static engine::Reply<R> rpc(RemoteEngine& engine, std::string_view name, std::string body);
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
