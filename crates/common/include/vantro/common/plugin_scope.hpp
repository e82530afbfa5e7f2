#pragma once

#include <cstdint>
#include <string>

namespace vantro::common {

// Where a plugin was found.
enum class PluginScope : std::uint8_t { Global = 0, Project = 1 };

// The plugin an MCP definition came from, copied into every definition it contributes.
struct PluginOrigin {
  std::string name;
  PluginScope scope;

  bool operator==(const PluginOrigin&) const = default;
};

}  // namespace vantro::common
