#pragma once
// Checking a std::expected in a test: the error's text is printed and the test stops, so a failed
// result is never dereferenced.

#include <gtest/gtest.h>

#include <string>
#include <system_error>
#include <type_traits>

namespace vantro::testing {

// The display text of an error: its message() when it has one.
template <class E>
std::string error_text(const E& error) {
  if constexpr (requires { error.message(); }) {
    return std::string(error.message());
  } else if constexpr (std::is_convertible_v<const E&, std::string>) {
    return std::string(error);
  } else {
    return "(error without a text)";
  }
}

}  // namespace vantro::testing

// Stops the test when the result holds an error, printing that error. Use in a function returning void.
#define VANTRO_ASSERT_OK(result) \
  ASSERT_TRUE((result).has_value()) << ::vantro::testing::error_text((result).error())

// The same, but records the failure and goes on (for helpers that return a value).
#define VANTRO_EXPECT_OK(result) \
  EXPECT_TRUE((result).has_value()) << ::vantro::testing::error_text((result).error())
