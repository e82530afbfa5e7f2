#pragma once
// The one error of the snapshot walk and of every checkpoint-service operation, with the texts the
// user sees through the engine's error envelope.

#include <cstdint>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "vantro/objects/object_error.hpp"
#include "vantro/store/error.hpp"

namespace vantro::checkpoint {

struct CheckpointError {
  struct Object {
    objects::ObjectError error;
  };
  struct Store {
    store::StoreError error;
  };
  // Displays the path it concerns, when known, and the operating system's text.
  struct Io {
    std::error_code code{};
    std::string path{};
  };
  struct Git {
    std::string text{};
  };
  struct BudgetExceeded {
    std::string path{};
    std::uint64_t total = 0;
    std::uint64_t budget = 0;
  };
  struct FilesChanged {
    std::vector<std::string> paths{};
  };
  struct Cancelled {};
  struct Invalid {
    std::string message{};
  };
  struct NotFound {
    std::string what{};
  };

  std::variant<Object, Store, Io, Git, BudgetExceeded, FilesChanged, Cancelled, Invalid, NotFound> value;

  static CheckpointError object(objects::ObjectError e) { return {Object{std::move(e)}}; }
  static CheckpointError store(store::StoreError e) { return {Store{std::move(e)}}; }
  static CheckpointError io(int err, std::string path) {
    return {Io{std::error_code(err, std::generic_category()), std::move(path)}};
  }
  static CheckpointError git(std::string text) { return {Git{std::move(text)}}; }
  static CheckpointError invalid(std::string message) { return {Invalid{std::move(message)}}; }
  static CheckpointError not_found(std::string what) { return {NotFound{std::move(what)}}; }
  static CheckpointError cancelled() { return {Cancelled{}}; }

  template <class V>
  bool is() const {
    return std::holds_alternative<V>(value);
  }
  template <class V>
  const V* get() const {
    return std::get_if<V>(&value);
  }
  std::string message() const;
};

}  // namespace vantro::checkpoint
