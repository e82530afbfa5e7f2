#pragma once
// The tool fixture over the file and search tools.

#include "vantro/file_tools/tools.hpp"
#include "vantro/testing/tool_fixture.hpp"

namespace vantro::tools::testing {

using FileToolFixture = ToolFixture<file_tools, search_tools>;

}  // namespace vantro::tools::testing
