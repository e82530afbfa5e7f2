#pragma once
// The failure envelope and the translatable message of notices, with the builders the agent-loop
// side uses.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "vantro/codec/codec.hpp"

namespace vantro::objects {
class ObjectError;
}

namespace vantro::core {

struct LocalizedMessage {
  std::string key;
  std::string fallback;
  std::map<std::string, codec::JsonDocument> args{};

  static LocalizedMessage make(std::string key, std::string fallback);
  // Sets args[name] to the text, replacing an argument of the same name.
  LocalizedMessage with_arg(std::string name, std::string value) &&;
  friend bool operator==(const LocalizedMessage&, const LocalizedMessage&) = default;
};
constexpr auto describe(codec::tag_t<LocalizedMessage>) {
  using namespace codec;
  using M = LocalizedMessage;
  return record<M>("LocalizedMessage", required("key", &M::key), defaulted("args", &M::args),
                   required("fallback", &M::fallback));
}

enum class ErrorCategory { NotWired, NotFound, Conflict, InvalidArgument, PermissionDenied, Unavailable, Internal };
constexpr auto describe(codec::tag_t<ErrorCategory>) {
  return codec::unit_enum<ErrorCategory>("ErrorCategory", "not_wired", "not_found", "conflict", "invalid_argument",
                                         "permission_denied", "unavailable", "internal");
}

struct RetryPolicy {
  enum class Kind { Never, Immediate, After };
  Kind kind = Kind::Never;
  std::uint64_t after_ms = 0;  // for After
  friend bool operator==(const RetryPolicy&, const RetryPolicy&) = default;
};

struct ApiError {
  std::string code;
  ErrorCategory category = ErrorCategory::Internal;
  LocalizedMessage message;
  RetryPolicy retry{};
  std::map<std::string, codec::JsonDocument> details{};
  std::optional<std::string> incident_id{};
  // The underlying failure's text, for the caller's log; never sent to a client.
  std::optional<std::string> cause{};

  static ApiError invalid_argument(std::string_view code, std::string fallback);
  // An unexpected failure, with a fresh time-ordered incident id and the failure's text as cause.
  static ApiError internal(const objects::ObjectError& failure);
  static ApiError internal(const codec::RecordReadError& failure);
  // For failures of components above this one (the state store), given as their display text.
  static ApiError internal(std::string cause);

  ApiError with_detail_string(std::string key, std::string value) &&;
  ApiError with_detail_number(std::string key, std::uint64_t value) &&;
};

}  // namespace vantro::core
