// The engine interface over RPC, expanded from the engine's operation table: each operation writes its
// parameters by the body rule, posts them and reads the reply as the operation's reply type.
#include <array>
#include <chrono>
#include <span>
#include <string_view>
#include <type_traits>

#include "engine_access.hpp"
#include "limits.hpp"
#include "replies.hpp"
#include "vantro/daemon_wire/operation_limits.hpp"
#include "vantro/daemon_wire/rpc_bodies.hpp"

namespace vantro::desktop::remote {

namespace {

using transcript::ApiError;

using Arg = RemoteEngine::Private::RpcArg;

template <class T>
bool write_value(std::string& out, const void* value, bool in_array) {
  if constexpr (!daemon_wire::has_wire<T>) {
    return false;
  } else {
    const T& typed = *static_cast<const T*>(value);
    // The engine takes an absent name as ""; inside the array form it is null.
    if constexpr (std::is_same_v<T, std::string>) {
      if (in_array && typed.empty()) {
        out.append("null");
        return true;
      }
    }
    codec::write_json(out, typed);
    return true;
  }
}

template <class T>
Arg arg_of(const T& value) {
  return {&value, &write_value<std::remove_cvref_t<T>>};
}

// null, the bare value, or the array of the values in parameter order.
std::optional<std::string> rpc_body(std::span<const Arg> args) {
  if (args.empty()) return std::string("null");
  if (args.size() == 1) {
    std::string out;
    if (!args[0].write(out, args[0].value, false)) return std::nullopt;
    return out;
  }
  std::string out = "[";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out.push_back(',');
    if (!args[i].write(out, args[i].value, true)) return std::nullopt;
  }
  out.push_back(']');
  return out;
}

// Reads a 2xx reply's body into the reply value; a failure leaves its reason in `error`.
template <class R>
bool read_reply(std::string_view body, [[maybe_unused]] void* value, std::string& error) {
  if constexpr (std::is_void_v<R>) {
    if (is_null_body(body)) return true;
    error = "expected null";
    return false;
  } else if constexpr (!daemon_wire::has_wire<R>) {
    error = "this build has no JSON reader for the reply";
    return false;
  } else {
    codec::RecordReadError failure;
    if (codec::read_json(body, *static_cast<R*>(value), failure)) return true;
    error = failure.message();
    return false;
  }
}

template <class R, class... A>
engine::Reply<R> call(RemoteEngine& engine, std::string_view name, const A&... args) {
  const std::array<Arg, sizeof...(A)> erased{arg_of(args)...};
  if constexpr (std::is_void_v<R>) {
    if (auto failed = RemoteEngine::Private::exchange(engine, name, erased, &read_reply<R>, nullptr))
      return std::unexpected(std::move(*failed));
    return {};
  } else {
    R value{};
    if (auto failed = RemoteEngine::Private::exchange(engine, name, erased, &read_reply<R>, &value))
      return std::unexpected(std::move(*failed));
    return value;
  }
}

}  // namespace

std::optional<ApiError> RemoteEngine::Private::exchange(RemoteEngine& engine, std::string_view name,
                                                        std::span<const RpcArg> args, RpcReplyReader read,
                                                        void* value) {
  auto body = rpc_body(args);
  if (!body) return ApiError::internal("this build has no JSON writer for a parameter of " + std::string(name));
  HttpRequest request;
  request.method = "POST";
  request.url = engine.base_url_ + std::string(daemon_wire::kRpcPrefix) + std::string(name);
  request.headers = auth_headers(engine.token_);
  request.headers.emplace_back("Content-Type: application/json");
  request.body = std::move(*body);
  request.timeout = daemon_wire::client_limit(name);
  auto response = engine.client_->send(request);
  if (!response) {
    if (response.error().responded) return daemon_request_error("response", response.error().text);
    engine.mark_unreachable(response.error().text);
    return daemon_request_error(name, response.error().text);
  }
  if (response->status < 200 || response->status > 299) {
    // Only the token check answers 401 (the engine's own refusals are 403): the device was revoked.
    if (response->status == 401) engine.mark_unreachable(std::string(kTokenRefused));
    auto error = codec::read_json<ApiError>(response->body);
    if (error) return std::move(*error);
    return daemon_http_error(response->status);
  }
  std::string failure;
  if (!read(response->body, value, failure)) return daemon_request_error("response_json", failure);
  engine.mark_reachable();
  return std::nullopt;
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
