#pragma once
// What travels with every request for a connection: the workspace it comes from and the interaction
// context of the tool call (empty for a catalogue refresh).

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "vantro/common/ids.hpp"

namespace vantro::tool_api {
class InteractionHandle;
}
namespace vantro::credential {
class CredentialStore;
}
namespace vantro::common {
struct ConfinementExtras;
}

namespace vantro::mcp {

struct InteractionContext {
  std::optional<std::string> call_id;
  std::shared_ptr<tool_api::InteractionHandle> ui;
  std::optional<common::SessionId> session_id;
  std::optional<common::TurnId> turn_id;
};

struct ConnectContext {
  std::filesystem::path workspace;
  InteractionContext interaction;
  // Where OAuth credentials are read and refreshed tokens saved; the program's vault when unset.
  std::shared_ptr<const credential::CredentialStore> vault;
  // The user's additions to a stdio server's confinement; the pool's source gives them when unset.
  std::shared_ptr<const common::ConfinementExtras> confinement{};
};

}  // namespace vantro::mcp
