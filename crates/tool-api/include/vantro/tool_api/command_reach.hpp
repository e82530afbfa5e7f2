#pragma once
// How far the commands that a tool call starts reach: confined by the kernel beneath the call's working
// folder and workspace (common/confinement.hpp), or with the user's full access.

#include <optional>

#include "vantro/common/confinement.hpp"
#include "vantro/tool_api/tool_context.hpp"

namespace vantro::tool_api {

// The confinement for SpawnOptions::confine: the call's working folder and workspace writable, with the
// context's additions. None when the call has full access, or when the kernel offers no confinement (the
// command then runs unconfined; the permission policy asks more where that is so).
std::optional<common::Confinement> command_confinement(const ToolContext& context);

}  // namespace vantro::tool_api
