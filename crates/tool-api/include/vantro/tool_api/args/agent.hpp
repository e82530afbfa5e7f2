#pragma once
// Argument record of create_agent.

#include <string>

#include "vantro/codec/describe.hpp"
#include "vantro/tool_api/parse_args.hpp"

namespace vantro::tool_api::agent::create_agent {

struct Args {
  std::string agent;
  std::string task;  // self-contained
  bool background = false;
};
constexpr auto describe(codec::tag_t<Args>) {
  using namespace codec;
  return record<Args>("Args", required("agent", &Args::agent), required("task", &Args::task),
                      defaulted("background", &Args::background));
}

}  // namespace vantro::tool_api::agent::create_agent
