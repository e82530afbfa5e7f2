#pragma once
// The shared log capture under the name the provider tests use.

#include <vantro/testing/log_capture.hpp>

namespace vantro::llm::testing {
using vantro::testing::LogCapture;
}  // namespace vantro::llm::testing
