#pragma once

#include <vantro/testing/temp_dir.hpp>

namespace vantro::store::test_support {
using TempDir = vantro::testing::TempDir;
}  // namespace vantro::store::test_support
