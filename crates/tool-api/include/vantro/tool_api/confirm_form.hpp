#pragma once
// The yes-or-no question that tools put to the user before a destructive step.

#include <string>

#include "vantro/common/form.hpp"

namespace vantro::tool_api {

// One required field "confirm" with an empty label, no help, a confirm control without a default, and no
// submit or cancel label.
common::Form confirm_form(std::string title, std::string message);

// True only for a submitted answer whose "confirm" value is the bool true.
struct UserDecision;
bool confirmed(const UserDecision& decision);

}  // namespace vantro::tool_api
