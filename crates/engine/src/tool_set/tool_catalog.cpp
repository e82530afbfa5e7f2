// Tool summaries for the front end.

#include "vantro/engine/tool_catalog.hpp"

#include "vantro/common/utf8.hpp"

namespace vantro::engine {

std::string first_description_line(std::string_view description) {
  std::string_view line = description.substr(0, description.find('\n'));
  if (line.size() < description.size() && line.ends_with('\r')) line.remove_suffix(1);
  // Count characters by their first bytes, so a multi-byte character is kept whole or left out whole.
  std::size_t end = 0;
  for (std::size_t chars = 0; end < line.size(); ++end) {
    if ((static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) continue;
    if (chars++ == 200) break;
  }
  return std::string(line.substr(0, end));
}

Reply<std::vector<api::ToolInfo>> ToolCatalog::tool_list() {
  std::vector<api::ToolInfo> out;
  out.reserve(tools_.size());
  for (const auto& [name, tool] : tools_) {
    const auto identity = tool->identity();
    const auto definition = tool->definition();
    api::ToolInfo info;
    info.name = identity.name;
    info.source = std::string(identity.source);
    info.description = first_description_line(definition.description);
    info.available = tool->is_available();
    if (auto group = tool->extension_group()) info.runtime_group = std::string(*group);
    out.push_back(std::move(info));
  }
  return out;
}

}  // namespace vantro::engine
