#pragma once
// The names of the variables a command's environment holds: this program's own less those no child is given
// (common::child_environment). A pattern that keeps every name with a prefix (env | grep ^LANG) is judged
// against them rather than against every name a secret could have.
#include <memory>
#include <string>
#include <vector>

namespace vantro::policy_core {

using EnvironmentNames = std::vector<std::string>;

// Read from this program's environment at the first call, then kept. Safe from any thread.
std::shared_ptr<const EnvironmentNames> environment_names();
// Replaces them from now on: a host that starts commands with another environment, and tests.
void set_environment_names(EnvironmentNames names);

}  // namespace vantro::policy_core
