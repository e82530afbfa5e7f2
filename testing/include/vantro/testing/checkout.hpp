#pragma once
// Paths of the checkout and of the running test program, found when the test runs: a path compiled into a
// test would keep the compiler cache from sharing the test between checkouts and build folders.

#include <cstdlib>
#include <filesystem>

namespace vantro::testing {

// The folder of the running test program.
inline std::filesystem::path program_dir() { return std::filesystem::read_symlink("/proc/self/exe").parent_path(); }

// The checkout the test was built from: VANTRO_SOURCE_DIR (CTest sets it), else the nearest folder above the
// program holding the repository's CMakeLists.txt and crates/ (a test started by hand from its build folder).
inline std::filesystem::path checkout_dir() {
  if (const char* root = std::getenv("VANTRO_SOURCE_DIR"); root != nullptr && *root != '\0') return root;
  for (auto dir = program_dir(); !dir.empty() && dir != dir.root_path(); dir = dir.parent_path()) {
    if (std::filesystem::exists(dir / "CMakeLists.txt") && std::filesystem::is_directory(dir / "crates")) return dir;
  }
  return std::filesystem::current_path();
}

// The reference MCP servers that scripts/setup installs from npm.
inline std::filesystem::path mcp_servers_dir() { return checkout_dir() / "third_party" / "mcp-servers"; }

}  // namespace vantro::testing
