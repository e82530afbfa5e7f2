#pragma once
// Whether one path lies in a folder, as text: the engine's one containment test.
#include <filesystem>
#include <iterator>

namespace vantro::engine {

// Strictly below `dir` (never `dir` itself), compared component by component after lexical folding, so
// "dir/../x" is not below "dir"; a trailing separator of `dir` counts for nothing. Links are not followed:
// callers that must not be led out by one pass canonical paths.
inline bool lies_strictly_below(const std::filesystem::path& path, const std::filesystem::path& dir) {
  const std::filesystem::path p = path.lexically_normal();
  const std::filesystem::path d = dir.lexically_normal();
  auto pi = p.begin();
  for (auto di = d.begin(); di != d.end(); ++di, ++pi) {
    if (di->empty() && std::next(di) == d.end()) break;
    if (pi == p.end() || *pi != *di) return false;
  }
  for (; pi != p.end(); ++pi)
    if (!pi->empty()) return true;
  return false;
}

}  // namespace vantro::engine
