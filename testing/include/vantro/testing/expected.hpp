#pragma once
// Reading a std::expected in a test: a failed one prints its error and stops the test (gtest reports
// the exception), so no test ever dereferences a failure.

#include <expected>
#include <stdexcept>
#include <string>
#include <utility>

namespace vantro::testing {

template <class E>
std::string error_text(const E& e) {
  if constexpr (requires { e.message(); }) return std::string(e.message());
  else if constexpr (requires { std::string(e); }) return std::string(e);
  else return "(error without text)";
}

template <class T, class E>
T must(std::expected<T, E> result) {
  if (!result) throw std::runtime_error("unexpected failure: " + error_text(result.error()));
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

}  // namespace vantro::testing
