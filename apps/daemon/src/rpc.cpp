// One caller for every row of the operation table: read the body as the parameters, call, write the reply.
// Only a small thunk is made per operation; reading and replying go through per-type functions shared by
// every operation that takes or answers the type.
#include "rpc.hpp"

#include <algorithm>
#include <array>
#include <span>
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

constexpr std::string_view kNoReader = "this build has no JSON reader for the parameter";

// One parameter's place and its readers: from the whole body (the one-parameter form) or from one element
// of the array form. A failure leaves its reason in `error`.
struct ParamSlot {
  void* value;
  bool (*from_body)(std::string_view body, void* value, std::string& error);
  bool (*from_element)(const codec::JsonDocument& element, void* value, std::string& error);
};

template <class T>
bool read_body(std::string_view body, void* value, std::string& error) {
  if constexpr (!daemon_wire::has_wire<T>) {
    error = kNoReader;
    return false;
  } else {
    codec::RecordReadError failure;
    if (codec::read_json(body, *static_cast<T*>(value), failure)) return true;
    error = failure.message();
    return false;
  }
}

template <class T>
bool read_element(const codec::JsonDocument& element, void* value, std::string& error) {
  if constexpr (!daemon_wire::has_wire<T>) {
    error = kNoReader;
    return false;
  } else {
    // An absent optional text (a name) comes as null inside the array form; the engine takes it as "".
    if constexpr (std::is_same_v<T, std::string>) {
      if (element.is_null()) return true;
    }
    codec::RecordReadError failure;
    if (codec::read_tree(element, *static_cast<T*>(value), failure)) return true;
    error = failure.text();
    return false;
  }
}

template <class T>
ParamSlot slot_of(T& value) {
  return {&value, &read_body<T>, &read_element<T>};
}

bool is_null_text(std::string_view body) {
  const auto first = body.find_first_not_of(" \t\r\n");
  const auto last = body.find_last_not_of(" \t\r\n");
  return first != std::string_view::npos && body.substr(first, last - first + 1) == "null";
}

// Fills the slots from the body by the body rule; the reply to send instead when the body does not fit.
std::optional<HttpReply> read_params(std::string_view name, std::string_view body, std::span<const ParamSlot> slots) {
  std::string failure;
  if (slots.empty()) {
    if (is_null_text(body)) return std::nullopt;
    return error_reply(body_error(name, "an operation without parameters takes null"));
  }
  if (slots.size() == 1) {
    if (slots[0].from_body(body, slots[0].value, failure)) return std::nullopt;
    return error_reply(body_error(name, failure));
  }
  auto document = codec::parse_json(body);
  if (!document) return error_reply(body_error(name, document.error().message()));
  if (!document->is_array() || document->as_array().size() != slots.size())
    return error_reply(body_error(name, "expected an array of " + std::to_string(slots.size()) + " elements"));
  const auto elements = document->as_array();
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (!slots[i].from_element(elements[i], slots[i].value, failure))
      return error_reply(body_error(name, "element " + std::to_string(i) + ": " + failure));
  }
  return std::nullopt;
}

template <class R>
HttpReply reply_of(const engine::Reply<R>& result) {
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
  [[maybe_unused]] std::tuple<std::remove_cvref_t<A>...> values;
  const std::array<ParamSlot, sizeof...(A)> slots{slot_of(std::get<I>(values))...};
  if (auto refused = read_params(name, body, slots)) return std::move(*refused);
  return reply_of<R>((engine.*operation)(std::get<I>(values)...));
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
