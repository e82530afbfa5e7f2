#pragma once
// Where the test servers are: our own small stdio server and the reference servers installed from npm
// by scripts/setup.

#include <filesystem>
#include <string>
#include <vector>

#include "vantro/mcp/resolve.hpp"

namespace vantro::mcp::testing {

inline ResolvedStdio fake_server(std::vector<std::string> args = {}) {
  return {VANTRO_MCP_FAKE_SERVER, std::move(args), {}, std::filesystem::temp_directory_path()};
}

inline std::filesystem::path npm_server(const std::string& package) {
  return std::filesystem::path(VANTRO_MCP_SERVERS_DIR) / "node_modules" / "@modelcontextprotocol" / package / "dist" /
         "index.js";
}

// scripts/setup installs them (CI runs it first); a build tree without them skips those tests.
inline bool npm_servers_installed() {
  return std::filesystem::exists(npm_server("server-everything")) &&
         std::filesystem::exists(npm_server("server-filesystem"));
}

inline ResolvedStdio everything_server() {
  return {"node", {npm_server("server-everything").string(), "stdio"}, {}, std::filesystem::temp_directory_path()};
}

}  // namespace vantro::mcp::testing
