#pragma once
// Table runner for argument records: each input reads through parse_tool_args and gives "ok" or the
// message that follows "invalid arguments: ".

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>

#include "vantro/tool_api/parse_args.hpp"

namespace vantro::tool_api::testing {

struct ArgsCase {
  std::string_view input;
  std::string_view expected;
};

template <class T>
std::string args_outcome(std::string_view input) {
  auto read = parse_tool_args<T>(input);
  if (read) return "ok";
  if (!read.error().template is<ToolError::InvalidArguments>())
    return "not InvalidArguments: " + read.error().message();
  return read.error().template get<ToolError::InvalidArguments>()->text;
}

template <class T>
void expect_args(std::initializer_list<ArgsCase> cases) {
  for (const ArgsCase& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(args_outcome<T>(c.input), c.expected);
  }
}

// The record of a text that must read.
template <class T>
T read_ok(std::string_view input) {
  auto read = parse_tool_args<T>(input);
  EXPECT_TRUE(read) << input << ": " << (read ? "" : read.error().message());
  return read ? *read : T{};
}

}  // namespace vantro::tool_api::testing
