#pragma once
// The tool bodies of the file group, one maker per tool; file_tools() lists them in order.

#include <memory>

#include "vantro/tool_api/tool.hpp"

namespace vantro::file_tools {

std::shared_ptr<const tool_api::Tool> make_read_file();
std::shared_ptr<const tool_api::Tool> make_write_file();
std::shared_ptr<const tool_api::Tool> make_edit();
std::shared_ptr<const tool_api::Tool> make_move_file();
std::shared_ptr<const tool_api::Tool> make_copy_file();
std::shared_ptr<const tool_api::Tool> make_delete_file();

}  // namespace vantro::file_tools
