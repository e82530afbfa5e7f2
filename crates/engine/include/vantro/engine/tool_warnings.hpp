#pragma once
// The tool warnings already shown, as (project folder, message) pairs: one set per engine, shared by the turns
// that record warnings and the extension service, which empties it when a plugin or an MCP server is switched or
// removed so that the warnings of the new configuration are shown again.

#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace vantro::engine {

class ToolWarnings {
 public:
  // True the first time the pair is seen since the last clear.
  bool record(std::string project, std::string message) {
    std::lock_guard lock(mutex_);
    return shown_.emplace(std::move(project), std::move(message)).second;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    shown_.clear();
  }

 private:
  std::mutex mutex_;
  std::set<std::pair<std::string, std::string>> shown_;
};

}  // namespace vantro::engine
