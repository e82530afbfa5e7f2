// The engine interface over RPC, expanded from the engine's operation table: each operation writes its
// parameters by the body rule, posts them and reads the reply as the operation's reply type.
#include <chrono>
#include <string_view>
#include <type_traits>

#include "engine_access.hpp"
#include "replies.hpp"
#include "vantro/daemon_wire/rpc_bodies.hpp"

namespace vantro::desktop::remote {

namespace {

using transcript::ApiError;

constexpr std::chrono::seconds kRpcLimit{300};
// Installs download and unpack bundles under the daemon's install lock: far longer than any other call.
constexpr std::chrono::minutes kInstallLimit{30};

std::chrono::milliseconds limit_of(std::string_view name) {
  if (name == "extension_install" || name == "extension_set_enabled" || name == "extension_mcp_import")
    return kInstallLimit;
  return kRpcLimit;
}

template <class T>
bool write_value(std::string& out, const T& value, bool in_array) {
  using V = std::remove_cvref_t<T>;
  if constexpr (!daemon_wire::has_wire<V>) {
    return false;
  } else {
    // The engine takes an absent name as ""; inside the array form it is null.
    if constexpr (std::is_same_v<V, std::string>) {
      if (in_array && value.empty()) {
        out.append("null");
        return true;
      }
    }
    codec::write_json(out, value);
    return true;
  }
}

// null, the bare value, or the array of the values in parameter order.
template <class... A>
std::optional<std::string> rpc_body(const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    return std::string("null");
  } else if constexpr (sizeof...(A) == 1) {
    std::string out;
    if (!(write_value(out, args, false) && ...)) return std::nullopt;
    return out;
  } else {
    std::string out = "[";
    bool first = true;
    const bool written = ([&] {
      if (!first) out.push_back(',');
      first = false;
      return write_value(out, args, true);
    }() && ...);
    if (!written) return std::nullopt;
    out.push_back(']');
    return out;
  }
}

template <class R, class... A>
engine::Reply<R> call(RemoteEngine& engine, std::string_view name, const A&... args) {
  auto body = rpc_body(args...);
  if (!body)
    return std::unexpected(ApiError::internal("this build has no JSON writer for a parameter of " + std::string(name)));
  return RemoteEngine::Private::rpc<R>(engine, name, std::move(*body));
}

}  // namespace

template <class R>
engine::Reply<R> RemoteEngine::Private::rpc(RemoteEngine& engine, std::string_view name, std::string body) {
  HttpRequest request;
  request.method = "POST";
  request.url = engine.base_url_ + std::string(daemon_wire::kRpcPrefix) + std::string(name);
  request.headers = auth_headers(engine.token_);
  request.headers.emplace_back("Content-Type: application/json");
  request.body = std::move(body);
  request.timeout = limit_of(name);
  auto response = engine.client_->send(request);
  if (!response) {
    if (response.error().responded) return std::unexpected(daemon_request_error("response", response.error().text));
    engine.mark_unreachable(response.error().text);
    return std::unexpected(daemon_request_error(name, response.error().text));
  }
  auto reply = response_json<R>(*response);
  if (reply) engine.mark_reachable();
  return reply;
}

#define VANTRO_REMOTE_DEFINE(ctx, slot, name, Service, Reply_, params, args, form) \
  engine::Reply<Reply_> RemoteEngine::name params {                                \
    return [this](const auto&... values) {                                         \
      return after_reply(*this, call<Reply_>(*this, #name, values...), values...); \
    } args;                                                                        \
  }

VANTRO_ENGINE_OPERATIONS(VANTRO_REMOTE_DEFINE, ~)

#undef VANTRO_REMOTE_DEFINE

}  // namespace vantro::desktop::remote
