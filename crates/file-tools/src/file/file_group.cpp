#include "file_tools.hpp"
#include "vantro/file_tools/tools.hpp"

namespace vantro::file_tools {

tool_api::ToolList file_tools() {
  return {file_tools::make_read_file(), file_tools::make_write_file(), file_tools::make_edit(),
          file_tools::make_move_file(), file_tools::make_copy_file(),  file_tools::make_delete_file()};
}

}  // namespace vantro::file_tools
