#pragma once
// Where the test servers are: our own small stdio server and the reference servers installed from npm
// by scripts/setup.

#include <filesystem>
#include <string>
#include <vector>

#include "vantro/mcp/resolve.hpp"
#include "vantro/testing/checkout.hpp"

namespace vantro::mcp::testing {

// Built beside the test program.
inline std::string fake_server_path() { return (vantro::testing::program_dir() / "vantro_mcp_fake_server").string(); }

inline ResolvedStdio fake_server(std::vector<std::string> args = {}) {
  return {fake_server_path(), std::move(args), {}, std::filesystem::temp_directory_path()};
}

inline std::filesystem::path npm_server(const std::string& package) {
  return vantro::testing::mcp_servers_dir() / "node_modules" / "@modelcontextprotocol" / package / "dist" / "index.js";
}

// scripts/setup installs them (CI runs it first); a test that needs them fails when they are missing.
inline std::string missing_npm_servers() {
  std::string missing;
  for (const char* package : {"server-everything", "server-filesystem"}) {
    if (!std::filesystem::exists(npm_server(package))) missing += " " + npm_server(package).string();
  }
  return missing.empty() ? missing : "the npm MCP servers are not installed (run scripts/setup); missing:" + missing;
}

inline ResolvedStdio everything_server() {
  return {"node", {npm_server("server-everything").string(), "stdio"}, {}, std::filesystem::temp_directory_path()};
}

}  // namespace vantro::mcp::testing
