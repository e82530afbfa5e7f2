#include "file_tools.hpp"
#include "vantro/tools/registry/catalogue.hpp"

namespace vantro::tools {

ToolList file_tools() { return {file::make_read_file(), file::make_write_file(), file::make_edit()}; }

}  // namespace vantro::tools
