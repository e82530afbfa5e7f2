#pragma once

#include <vantro/testing/temp_dir.hpp>

namespace vantro::common::plugin_testing {

using Scratch = vantro::testing::TempDir;

}  // namespace vantro::common::plugin_testing
