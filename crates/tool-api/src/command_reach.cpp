// The confinement of the commands a tool call starts (see command_reach.hpp).
#include "vantro/tool_api/command_reach.hpp"

namespace vantro::tool_api {

std::optional<common::Confinement> command_confinement(const ToolContext& context) {
  if (context.full_access || common::confinement_support() == common::ConfinementSupport::None) return std::nullopt;
  common::Confinement confinement;
  if (!context.cwd.empty()) confinement.writable.push_back(context.cwd);
  if (!context.workspace_root.empty()) confinement.writable.push_back(context.workspace_root);
  if (context.confinement) confinement.extras = *context.confinement;
  // The managed runtimes may live among this program's own folders, which are kept from confined commands.
  confinement.readable = context.path_dirs;
  return confinement;
}

}  // namespace vantro::tool_api
