#pragma once

#include <optional>
#include <string>
#include <system_error>
#include <type_traits>
#include <variant>

#include "vantro/objects/object_id.hpp"

namespace vantro::objects {

// The one error of every object operation.
class ObjectError {
 public:
  struct NotFound {
    ObjectId id;
  };
  struct AlgoMismatch {
    ObjectAlgo store;
    ObjectAlgo id;
  };
  struct BadId {
    std::string text;
  };
  struct Corrupt {
    ObjectId id;
    std::string reason;
  };
  // An operating-system failure. `text`, when set, replaces the system's own wording.
  struct Io {
    std::error_code code;
    std::string text;
    std::string path{};  // where it failed, when known
  };
  struct Backend {
    std::string text;
  };
  struct Unsupported {
    std::string text;
  };
  using Variant = std::variant<NotFound, AlgoMismatch, BadId, Corrupt, Io, Backend, Unsupported>;

  // Any variant converts implicitly, so `std::unexpected(ObjectError::NotFound{id})` reads naturally.
  template <class T>
    requires std::is_constructible_v<Variant, T&&> && (!std::is_same_v<std::remove_cvref_t<T>, ObjectError>)
  ObjectError(T&& v) : value_(std::forward<T>(v)) {}  // NOLINT(google-explicit-constructor)

  static ObjectError io(int err) { return Io{std::error_code(err, std::generic_category()), {}}; }
  static ObjectError io_text(std::string text) {
    return Io{std::make_error_code(std::errc::io_error), std::move(text)};
  }

  const Variant& value() const { return value_; }
  template <class T>
  const T* get() const {
    return std::get_if<T>(&value_);
  }
  template <class T>
  bool is() const {
    return std::holds_alternative<T>(value_);
  }

  std::string message() const;
  // For a write that found the disk full (ENOSPC, EDQUOT): where, or the object store when not known.
  std::optional<std::string> full_disk_path() const;
  // The same error, an I/O failure located at `path` unless it names a place already.
  ObjectError at(const std::string& path) const;

 private:
  Variant value_;
};

}  // namespace vantro::objects
