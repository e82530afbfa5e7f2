#include <gtest/gtest.h>
#include "vantro/policy_core/parser.hpp"
using namespace vantro::policy_core;
TEST(Lexer, Smoke) { ASSERT_TRUE(tokenize("echo hi").has_value()); }
