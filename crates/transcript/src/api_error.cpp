#include "vantro/transcript/api_error.hpp"

#include <utility>

#include "vantro/common/disk_full.hpp"
#include "vantro/common/uuid_v7.hpp"
#include "vantro/objects/object_error.hpp"

namespace vantro::transcript {

LocalizedMessage LocalizedMessage::make(std::string key, std::string fallback) {
  return LocalizedMessage{std::move(key), std::move(fallback), {}};
}

LocalizedMessage LocalizedMessage::with_arg(std::string name, std::string value) && {
  args.insert_or_assign(std::move(name), codec::JsonDocument(std::move(value)));
  return std::move(*this);
}

ApiError ApiError::invalid_argument(std::string_view code, std::string fallback) {
  ApiError e;
  e.code = std::string(code);
  e.category = ErrorCategory::InvalidArgument;
  e.message = LocalizedMessage::make("error." + std::string(code), std::move(fallback));
  return e;
}

ApiError ApiError::conflict(std::string_view code, std::string fallback) {
  ApiError e = invalid_argument(code, std::move(fallback));
  e.category = ErrorCategory::Conflict;
  return e;
}

ApiError ApiError::unavailable(std::string_view code, std::string fallback) {
  ApiError e = invalid_argument(code, std::move(fallback));
  e.category = ErrorCategory::Unavailable;
  return e;
}

ApiError ApiError::disk_full(std::string path) {
  ApiError e = unavailable("disk_full", common::disk_full_text(path));
  e.message = std::move(e.message).with_arg("path", path);
  e.details.insert_or_assign("path", codec::JsonDocument(std::move(path)));
  return e;
}

ApiError ApiError::not_wired(std::string_view operation) {
  ApiError e;
  e.code = "engine_not_wired";
  e.category = ErrorCategory::NotWired;
  e.message = LocalizedMessage::make("error.engineNotWired", "This engine operation is not available")
                  .with_arg("op", std::string(operation));
  e.details.insert_or_assign("op", codec::JsonDocument(std::string(operation)));
  return e;
}

ApiError ApiError::not_found(std::string_view kind, std::string id) {
  ApiError e;
  e.code = std::string(kind) + "_not_found";
  for (char& c : e.code)
    if (c == ' ' || c == '-') c = '_';
  e.category = ErrorCategory::NotFound;
  e.message = LocalizedMessage::make("error.resourceNotFound", "The requested resource was not found")
                  .with_arg("kind", std::string(kind))
                  .with_arg("id", id);
  e.details.insert_or_assign("kind", codec::JsonDocument(std::string(kind)));
  e.details.insert_or_assign("id", codec::JsonDocument(std::move(id)));
  return e;
}

ApiError ApiError::internal(std::string cause) {
  ApiError e;
  e.code = "internal_unexpected";
  e.category = ErrorCategory::Internal;
  e.message = LocalizedMessage::make("error.internalUnexpected", "An unexpected internal error occurred");
  e.incident_id = common::process_uuid_generator().next().to_string();
  e.cause_text = std::move(cause);
  return e;
}

ApiError ApiError::internal(const objects::ObjectError& failure) { return internal(failure.message()); }

// The reader's message carries " at line L column C" exactly when the failure has a position.
ApiError ApiError::internal(const codec::RecordReadError& failure) { return internal(failure.message()); }

ApiError ApiError::with_detail(std::string key, std::string_view value) && {
  return std::move(*this).with_detail_string(std::move(key), std::string(value));
}

ApiError ApiError::with_detail_string(std::string key, std::string value) && {
  details.insert_or_assign(std::move(key), codec::JsonDocument(std::move(value)));
  return std::move(*this);
}

ApiError ApiError::with_detail_number(std::string key, std::uint64_t value) && {
  details.insert_or_assign(std::move(key), codec::JsonDocument(static_cast<unsigned long long>(value)));
  return std::move(*this);
}

ApiError ApiError::with_detail_value(std::string key, codec::JsonDocument value) && {
  details.insert_or_assign(std::move(key), std::move(value));
  return std::move(*this);
}

}  // namespace vantro::transcript
