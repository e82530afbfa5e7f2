// One generic caller per row of the operation table: read the body as the parameters, call, write the reply.
#include "rpc.hpp"

#include <algorithm>
#include <array>
#include <tuple>
#include <utility>

#include "vantro/codec/codec.hpp"
#include "vantro/daemon_wire/wire_traits.hpp"
#include "vantro/engine/engine.hpp"

namespace vantro::daemon {
namespace {

using transcript::ApiError;

ApiError body_error(std::string_view operation, const std::string& reason) {
  return ApiError::invalid_argument("rpc_body_invalid", "请求体不是 " + std::string(operation) + " 的参数：" + reason);
}

template <class T>
std::expected<T, std::string> read_value(const codec::JsonDocument& value) {
  if constexpr (!daemon_wire::has_wire<T>) {
    return std::unexpected(std::string("this build has no JSON reader for the parameter"));
  } else {
    // An absent optional text (a name) comes as null inside the array form; the engine takes it as "".
    if constexpr (std::is_same_v<T, std::string>) {
      if (value.is_null()) return std::string();
    }
    T out{};
    codec::RecordReadError error;
    if (!codec::read_tree(value, out, error)) return std::unexpected(error.text());
    return out;
  }
}

template <class T>
std::expected<T, std::string> read_single(std::string_view body) {
  if constexpr (!daemon_wire::has_wire<T>) {
    return std::unexpected(std::string("this build has no JSON reader for the parameter"));
  } else {
    auto value = codec::read_json<T>(body);
    if (!value) return std::unexpected(value.error().message());
    return std::move(*value);
  }
}

bool is_null_text(std::string_view body) {
  const auto first = body.find_first_not_of(" \t\r\n");
  const auto last = body.find_last_not_of(" \t\r\n");
  return first != std::string_view::npos && body.substr(first, last - first + 1) == "null";
}

template <class R>
HttpReply reply_of(engine::Reply<R>&& result) {
  if (!result) return error_reply(result.error());
  if constexpr (std::is_void_v<R>) {
    return {200, "null"};
  } else if constexpr (daemon_wire::has_wire<R>) {
    return {200, codec::write_json(*result)};
  } else {
    return error_reply(ApiError::internal(std::string("this build has no JSON writer for the reply")));
  }
}

template <class R, class... A, std::size_t... I>
HttpReply call_with(engine::Reply<R> (engine::EngineApi::*operation)(A...), engine::EngineApi& engine,
                    std::string_view name, std::string_view body, std::index_sequence<I...>) {
  using Values = std::tuple<std::optional<std::remove_cvref_t<A>>...>;
  [[maybe_unused]] Values values;
  std::string failure;
  if constexpr (sizeof...(A) == 0) {
    if (!is_null_text(body)) return error_reply(body_error(name, "an operation without parameters takes null"));
  } else if constexpr (sizeof...(A) == 1) {
    auto value = read_single<std::remove_cvref_t<A>...>(body);
    if (!value) return error_reply(body_error(name, value.error()));
    std::get<0>(values).emplace(std::move(*value));
  } else {
    auto document = codec::parse_json(body);
    if (!document) return error_reply(body_error(name, document.error().message()));
    if (!document->is_array() || document->as_array().size() != sizeof...(A))
      return error_reply(body_error(name, "expected an array of " + std::to_string(sizeof...(A)) + " elements"));
    const auto elements = document->as_array();
    const bool read = ([&] {
      auto value = read_value<std::remove_cvref_t<A>>(elements[I]);
      if (!value) {
        failure = "element " + std::to_string(I) + ": " + value.error();
        return false;
      }
      std::get<I>(values).emplace(std::move(*value));
      return true;
    }() && ...);
    if (!read) return error_reply(body_error(name, failure));
  }
  return reply_of<R>((engine.*operation)(*std::get<I>(values)...));
}

template <class R, class... A>
HttpReply call(engine::Reply<R> (engine::EngineApi::*operation)(A...), engine::EngineApi& engine, std::string_view name,
               std::string_view body) {
  return call_with(operation, engine, name, body, std::index_sequence_for<A...>{});
}

struct Operation {
  std::string_view name;
  HttpReply (*run)(engine::EngineApi& engine, std::string_view body);
};

#define VANTRO_DAEMON_OPERATION(ctx, slot, name, Service, Reply_, params, args, form) \
  Operation{#name, [](engine::EngineApi& engine, std::string_view body) {             \
              return call(&engine::EngineApi::name, engine, #name, body);             \
            }},

const std::array<Operation, engine::kEngineOperationCount>& operations() {
  static const std::array<Operation, engine::kEngineOperationCount> table{
      {VANTRO_ENGINE_OPERATIONS(VANTRO_DAEMON_OPERATION, ~)}};
  return table;
}

#undef VANTRO_DAEMON_OPERATION

}  // namespace

int status_of(const ApiError& error) {
  using transcript::ErrorCategory;
  switch (error.category) {
    case ErrorCategory::NotWired: return 501;
    case ErrorCategory::NotFound: return 404;
    case ErrorCategory::Conflict: return 409;
    case ErrorCategory::InvalidArgument: return 400;
    case ErrorCategory::PermissionDenied: return 403;
    case ErrorCategory::Unavailable: return 503;
    case ErrorCategory::Internal: return 500;
  }
  return 500;
}

HttpReply error_reply(const ApiError& error) { return {status_of(error), codec::write_json(error)}; }

bool has_operation(std::string_view name) {
  const auto& table = operations();
  return std::any_of(table.begin(), table.end(), [&](const Operation& op) { return op.name == name; });
}

std::optional<HttpReply> call_operation(engine::EngineApi& engine, std::string_view name, std::string_view body) {
  const auto& table = operations();
  const auto found = std::find_if(table.begin(), table.end(), [&](const Operation& op) { return op.name == name; });
  if (found == table.end()) return std::nullopt;
  return found->run(engine, body);
}

}  // namespace vantro::daemon
