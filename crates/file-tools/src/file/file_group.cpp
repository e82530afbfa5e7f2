#include "file_tools.hpp"
#include "vantro/file_tools/tools.hpp"

namespace vantro::tools {

ToolList file_tools() {
  return {file::make_read_file(), file::make_write_file(), file::make_edit(),
          file::make_move_file(), file::make_copy_file(),  file::make_delete_file()};
}

}  // namespace vantro::tools
