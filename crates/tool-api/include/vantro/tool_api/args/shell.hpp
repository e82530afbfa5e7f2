#pragma once
// Argument record of the shell tool.

#include <cstdint>
#include <optional>
#include <string>

#include "vantro/codec/describe.hpp"
#include "vantro/tool_api/parse_args.hpp"

namespace vantro::tool_api::shell {

struct Args {
  std::string command;
  std::optional<std::string> description;  // shown when permission is asked
  std::optional<std::string> path;
  std::optional<uint64_t> timeout_ms;
  bool background = false;
};
constexpr auto describe(codec::tag_t<Args>) {
  using namespace codec;
  return record<Args>("Args", required("command", &Args::command), nullable("description", &Args::description),
                      nullable("path", &Args::path), nullable("timeout_ms", &Args::timeout_ms),
                      defaulted("background", &Args::background));
}

}  // namespace vantro::tool_api::shell
