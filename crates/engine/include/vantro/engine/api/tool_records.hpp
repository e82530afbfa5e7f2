#pragma once
// The reply of the tool-catalogue operation of the engine interface.

#include <optional>
#include <string>

namespace vantro::engine::api {

struct ToolInfo {
  std::string name{};
  std::string description{};  // first line, at most 200 characters
  std::string source{};       // "builtin" or "mcp"
  bool available = false;
  std::optional<std::string> runtime_group{};
};

}  // namespace vantro::engine::api
