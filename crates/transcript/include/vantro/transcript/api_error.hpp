#pragma once
// The failure envelope and the translatable message of notices, with the builders the agent-loop
// side uses.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "vantro/codec/declared_codec.hpp"
#include "vantro/codec/describe.hpp"
#include "vantro/codec/document.hpp"
#include "vantro/codec/error.hpp"

namespace vantro::objects {
class ObjectError;
}

namespace vantro::transcript {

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
  return record<M>("LocalizedMessage", required("key", &M::key), required("args", &M::args),
                   required("fallback", &M::fallback));
}

enum class ErrorCategory { NotWired, NotFound, Conflict, InvalidArgument, PermissionDenied, Unavailable, Internal };
constexpr auto describe(codec::tag_t<ErrorCategory>) {
  return codec::unit_enum<ErrorCategory>("ErrorCategory", "not_wired", "not_found", "conflict", "invalid_argument",
                                         "permission_denied", "unavailable", "internal");
}

namespace retry_policy {
struct Never {
  friend bool operator==(const Never&, const Never&) = default;
};
struct Immediate {
  friend bool operator==(const Immediate&, const Immediate&) = default;
};
struct After {
  std::uint64_t after_ms = 0;
  friend bool operator==(const After&, const After&) = default;
};
constexpr auto describe(codec::tag_t<After>) {
  return codec::record<After>("After", codec::required("after_ms", &After::after_ms));
}
}  // namespace retry_policy

// Whether and when the caller may retry.
struct RetryPolicy : std::variant<retry_policy::Never, retry_policy::Immediate, retry_policy::After> {
  using variant::variant;
};
constexpr auto describe(codec::tag_t<RetryPolicy>) {
  using namespace codec;
  using namespace retry_policy;
  return internally_tagged<RetryPolicy>("RetryPolicy", "kind", unit<Never>("never"), unit<Immediate>("immediate"),
                                        variant<After>("after"));
}

struct ApiError {
  std::string code;
  ErrorCategory category = ErrorCategory::Internal;
  LocalizedMessage message;
  RetryPolicy retry{};
  std::map<std::string, codec::JsonDocument> details{};
  std::optional<std::string> incident_id{};
  // The underlying failure's text, for the caller's log; never written to JSON.
  std::optional<std::string> cause_text{};

  static ApiError invalid_argument(std::string_view code, std::string fallback);
  static ApiError conflict(std::string_view code, std::string fallback);
  static ApiError unavailable(std::string_view code, std::string fallback);
  // Code "disk_full", "the disk is full: {path}", with argument and detail path: a write found no room.
  static ApiError disk_full(std::string path);
  // Code "engine_not_wired", message "error.engineNotWired" with argument and detail op = the operation.
  static ApiError not_wired(std::string_view operation);
  // Code "{kind}_not_found" (spaces and hyphens of the kind made underscores), message
  // "error.resourceNotFound" with arguments and details kind and id.
  static ApiError not_found(std::string_view kind, std::string id);
  // An unexpected failure, with a fresh time-ordered incident id and the failure's text as cause.
  static ApiError internal(const objects::ObjectError& failure);
  static ApiError internal(const codec::RecordReadError& failure);
  // For failures of components above this one (the state store), given as their display text.
  static ApiError internal(std::string cause);

  ApiError with_detail(std::string key, std::string_view value) &&;
  ApiError with_detail_string(std::string key, std::string value) &&;
  ApiError with_detail_number(std::string key, std::uint64_t value) &&;
  ApiError with_detail_value(std::string key, codec::JsonDocument value) &&;
};
constexpr auto describe(codec::tag_t<ApiError>) {
  using namespace codec;
  return record<ApiError>("ApiError", required("code", &ApiError::code), required("category", &ApiError::category),
                          required("message", &ApiError::message), required("retry", &ApiError::retry),
                          required("details", &ApiError::details), omissible("incident_id", &ApiError::incident_id));
}

}  // namespace vantro::transcript

// Their codecs are compiled once, in the transcript's src/record_codecs.cpp.
VANTRO_CODEC_DECLARE(vantro::transcript::LocalizedMessage);
VANTRO_CODEC_DECLARE(vantro::transcript::RetryPolicy);
VANTRO_CODEC_DECLARE(vantro::transcript::ApiError);
