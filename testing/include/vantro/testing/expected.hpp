#pragma once
// Checking a std::expected in a test: the error's text is printed and the test stops, so a failed
// result is never dereferenced.

#include <gtest/gtest.h>

#include <expected>
#include <stdexcept>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>

namespace vantro::testing {

// The display text of an error: its message() when it has one.
template <class E>
std::string error_text(const E& error) {
  if constexpr (requires { error.message(); }) {
    return std::string(error.message());
  } else if constexpr (requires { error.display(); }) {
    return std::string(error.display());
  } else if constexpr (std::is_convertible_v<const E&, std::string>) {
    return std::string(error);
  } else {
    return "(error without a text)";
  }
}

}  // namespace vantro::testing

// Stops the test when the result holds an error, printing that error. Use in a function returning void.
#define VANTRO_ASSERT_OK(result) ASSERT_TRUE((result).has_value()) << ::vantro::testing::error_text((result).error())

// The same, but records the failure and goes on (for helpers that return a value).
#define VANTRO_EXPECT_OK(result) EXPECT_TRUE((result).has_value()) << ::vantro::testing::error_text((result).error())

namespace vantro::testing {

// The value of a result, or (when it holds an error) an exception carrying the error's text, which
// fails the running test: for helpers that must hand a value back to the test.
template <class T, class E>
T must(std::expected<T, E> result) {
  if (!result) throw std::runtime_error(error_text(result.error()));
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

}  // namespace vantro::testing
