#pragma once

#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

#include "vantro/objects/object_error.hpp"

namespace vantro::tool_api {

// The failure of a tool call that could not be carried out; the model reads `message()`.
class ToolError {
 public:
  struct InvalidArguments {
    std::string text;
  };
  // An operating-system failure. `text`, when set, replaces the system's own wording.
  struct Io {
    std::error_code code;
    std::string text;
  };
  struct Objects {
    objects::ObjectError error;
  };
  struct Failed {
    std::string text;
  };
  // Names a facility this run does not provide; `what` must be a static text.
  struct Unavailable {
    std::string_view what;
  };
  using Variant = std::variant<InvalidArguments, Io, Objects, Failed, Unavailable>;

  template <class T>
    requires std::is_constructible_v<Variant, T&&> && (!std::is_same_v<std::remove_cvref_t<T>, ToolError>)
  ToolError(T&& v) : value_(std::forward<T>(v)) {}  // NOLINT(google-explicit-constructor)

  // Object store and system errors convert where a tool propagates them.
  ToolError(objects::ObjectError e) : value_(Objects{std::move(e)}) {}  // NOLINT(google-explicit-constructor)
  ToolError(std::error_code code) : value_(Io{code, {}}) {}             // NOLINT(google-explicit-constructor)

  static ToolError invalid_arguments(std::string text) { return InvalidArguments{std::move(text)}; }
  static ToolError failed(std::string text) { return Failed{std::move(text)}; }
  static ToolError unavailable(std::string_view what) { return Unavailable{what}; }
  static ToolError io(std::error_code code, std::string text = {}) { return Io{code, std::move(text)}; }
  static ToolError io_errno(int err, std::string text = {}) {
    return Io{std::error_code(err, std::generic_category()), std::move(text)};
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

 private:
  Variant value_;
};

}  // namespace vantro::tool_api
