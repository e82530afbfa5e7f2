#pragma once
// Helpers of the calculator tests: argument records from JSON text, results as compact JSON.

#include <gtest/gtest.h>

#include <expected>
#include <string>
#include <string_view>

#include "vantro/codec/writer.hpp"
#include "vantro/tool_api/args/compute.hpp"
#include "vantro/tool_api/parse_args.hpp"

namespace vantro::calculator::testing {

inline tool_api::compute::calculator::Args args_of(std::string_view json) {
  auto read = tool_api::parse_tool_args<tool_api::compute::calculator::Args>(json);
  if (!read) throw std::runtime_error(read.error().message());
  return std::move(*read);
}

// "error: <text>" or the compact JSON of a result.
inline std::string shown(const std::expected<codec::JsonDocument, std::string>& r) {
  return r ? codec::to_json(*r) : "error: " + r.error();
}

// `s` written `n` times.
inline std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace vantro::calculator::testing
