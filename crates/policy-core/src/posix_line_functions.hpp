#pragma once
// Functions a line defines and calls (posix_line_functions.cpp).
#include <vector>

#include "vantro/policy_core/lexer.hpp"

namespace vantro::policy_core {

// Puts each call of a function the line defines as a brace group of its body, the call's words as its positional
// parameters, and drops the definitions. False, the tokens unchanged, where there is no such function or one of
// them cannot be followed: one defined twice, calling itself or another, named anywhere but as a plain call's
// command, or called with words that are not plain.
bool put_line_functions(std::vector<Token>& tokens);

}  // namespace vantro::policy_core
