#pragma once

#include <string>
#include <vector>

#include "vantro/codec/describe.hpp"

namespace vantro::tool_api {

// Arguments of load_tool. Keys that name no field are read and dropped.
struct LoadArgs {
  std::vector<std::string> names;
};
constexpr auto describe(codec::tag_t<LoadArgs>) {
  using namespace codec;
  return record<LoadArgs>("LoadArgs", required("names", &LoadArgs::names));
}

}  // namespace vantro::tool_api
