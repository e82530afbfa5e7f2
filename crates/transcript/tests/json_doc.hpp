#pragma once

#include <gtest/gtest.h>

#include <string_view>

#include "vantro/codec/parse.hpp"

namespace vantro::transcript::testing {

// Parses a JSON text the test wrote; a typo in it fails the test instead of passing silently.
inline codec::JsonDocument doc(std::string_view text) {
  auto parsed = codec::parse_json(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed ? *parsed : codec::JsonDocument{};
}

}  // namespace vantro::transcript::testing
