#pragma once
// The loopback HTTP server of the tests, under the name the provider tests use.

#include <vantro/testing/http_server.hpp>

namespace vantro::llm::testing {
using vantro::testing::TestServer;
}  // namespace vantro::llm::testing
