#pragma once
// The tool bodies of the search group, one maker per tool; search_tools() lists them in order.

#include <memory>

#include "vantro/tool_api/tool.hpp"

namespace vantro::file_tools {

std::shared_ptr<const tool_api::Tool> make_list_dir();
std::shared_ptr<const tool_api::Tool> make_glob();
std::shared_ptr<const tool_api::Tool> make_grep();

}  // namespace vantro::file_tools
