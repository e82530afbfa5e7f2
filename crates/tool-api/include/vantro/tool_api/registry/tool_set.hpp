#pragma once
// The name-keyed collection of tools that the engine assembles and each turn extends.

#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "vantro/tool_api/tool.hpp"

namespace vantro::tool_api {

class ToolSet {
 public:
  using Map = std::map<std::string, std::shared_ptr<const Tool>, std::less<>>;

  // Stores the tool under its identity's name, replacing any tool of that name.
  void insert(std::shared_ptr<const Tool> tool);
  // True when a tool of that name was there.
  bool remove(std::string_view name);
  std::shared_ptr<const Tool> find(std::string_view name) const;

  // In name order (byte-wise).
  const Map& tools() const { return tools_; }
  std::size_t size() const { return tools_.size(); }

  // Asks every tool once whether it can run now and keeps the answers, so that a turn's prompt and its
  // registry offer the same tools without asking twice; insert and remove drop the answer of their name.
  void keep_availability();
  // The kept answer for the tool of that name, else the tool's own (false when the set has no such tool).
  bool available(std::string_view name) const;

 private:
  Map tools_;
  std::map<std::string, bool, std::less<>> kept_;
};

// True when a name begins with "mcp__" or names a tool of the set whose effect is not read-only;
// names the set lacks are skipped.
bool mentions_external_tools(const ToolSet& set, std::span<const std::string> names);

}  // namespace vantro::tool_api
