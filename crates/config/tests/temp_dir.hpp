#pragma once

#include <vantro/testing/temp_dir.hpp>

namespace vantro::config::testing {
using TempDir = vantro::testing::TempDir;
}  // namespace vantro::config::testing
