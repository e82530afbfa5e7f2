#pragma once
// The tool fixture over the file and search tools.

#include "vantro/file_tools/tools.hpp"
#include "vantro/testing/tool_fixture.hpp"

namespace vantro::file_tools::testing {

using FileToolFixture = tool_api::testing::ToolFixture<file_tools, search_tools>;

}  // namespace vantro::file_tools::testing
