#pragma once
// The file tools (read_file, write_file, edit, move_file, copy_file, delete_file) and the search tools
// (list_dir, glob, grep), each list in catalogue order; every call makes new tool objects.

#include "vantro/tool_api/registry/catalogue.hpp"

namespace vantro::file_tools {

tool_api::ToolList file_tools();
tool_api::ToolList search_tools();

}  // namespace vantro::file_tools
