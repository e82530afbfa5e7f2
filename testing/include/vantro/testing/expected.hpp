#pragma once
// The value of a result a test needs, or a failure that prints the error and stops the test.

#include <expected>
#include <stdexcept>
#include <string>
#include <utility>

namespace vantro::testing {

// Throws on failure; GoogleTest reports the message and ends the test there.
template <class T, class E>
T must(std::expected<T, E> result) {
  if (!result) throw std::runtime_error("unexpected failure: " + std::string(result.error().message()));
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

}  // namespace vantro::testing
