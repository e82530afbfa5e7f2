#include "search_tools.hpp"
#include "vantro/file_tools/tools.hpp"

namespace vantro::file_tools {

tool_api::ToolList search_tools() {
  return {file_tools::make_list_dir(), file_tools::make_glob(), file_tools::make_grep()};
}

}  // namespace vantro::file_tools
