#pragma once

#include <vantro/testing/temp_dir.hpp>

namespace vantro::common::testing {
using TempDir = vantro::testing::TempDir;
}  // namespace vantro::common::testing
