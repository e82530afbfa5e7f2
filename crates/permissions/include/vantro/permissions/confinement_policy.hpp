#pragma once
// What confinement changes in the judgement of a command, and the user's additions to it in `policy.yaml`.
//
// The additions sit beside the `policy` mapping, as a top-level key the policy reader leaves alone:
//
//   confinement:
//     writable: [~/.cache/bazel, /opt/sdk/cache]   # more folders a confined command may write beneath
//     secrets: [~/work/keys]                       # more stores a confined command may not read
//
// "~/" is the home folder; relative entries are ignored. A project's own file may add secrets; its writable
// folders count only once the project is trusted.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "vantro/common/confinement.hpp"
#include "vantro/policy_core/policy.hpp"

namespace vantro::permissions {

// The caveat of a question whose allow runs the command unconfined.
inline constexpr std::string_view kFullAccessCaveat = "runs with your full access";

// True when the commands that tools start run confined as a judgement may count on: files, links and
// signals (common::ConfinementSupport::Full).
bool commands_confined();

// Whether the analysis found an effect that a confined command cannot have: a write or delete outside the
// workspace, a read of a store of secrets, a program of no known form, or a part it could not read.
bool has_outside_effect(const policy_core::PolicyEvaluation& decision);

// Whether the call runs code the project holds: a workspace script through its interpreter, or a build or
// test tool that does what the project's files say.
bool runs_project_code(const policy_core::PolicyEvaluation& decision);

// Whether a grant the person gave (a "grant:" rule) allowed a part of the call.
bool allowed_by_grant(const policy_core::PolicyEvaluation& decision);

// Adds the `confinement` key of one policy file's text; a warning for each entry that is not a text.
void add_confinement_extras(std::string_view yaml, bool writable_counts, common::ConfinementExtras& into,
                            std::vector<std::string>& warnings);

}  // namespace vantro::permissions
