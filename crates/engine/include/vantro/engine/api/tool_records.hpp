#pragma once
// The reply of the tool-catalogue operation of the engine interface.

#include <optional>
#include <string>

#include "vantro/codec/declared_codec.hpp"
#include "vantro/codec/describe.hpp"

namespace vantro::engine::api {

struct ToolInfo {
  std::string name{};
  std::string description{};  // first line, at most 200 characters
  std::string source{};       // "builtin" or "mcp"
  bool available = false;
  std::optional<std::string> runtime_group{};
  friend bool operator==(const ToolInfo&, const ToolInfo&) = default;
};
// `runtime_group` is left out when absent.
constexpr auto describe(codec::tag_t<ToolInfo>) {
  using namespace codec;
  using R = ToolInfo;
  return record<R>("ToolInfo", required("name", &R::name), required("description", &R::description),
                   required("source", &R::source), required("available", &R::available),
                   omissible("runtime_group", &R::runtime_group));
}

}  // namespace vantro::engine::api

// Their codecs are compiled once, in the engine (src/api/, one source per group of headers).
VANTRO_CODEC_DECLARE(vantro::engine::api::ToolInfo);
