#include "search_tools.hpp"
#include "vantro/file_tools/tools.hpp"

namespace vantro::tools {

ToolList search_tools() { return {search::make_list_dir(), search::make_glob(), search::make_grep()}; }

}  // namespace vantro::tools
