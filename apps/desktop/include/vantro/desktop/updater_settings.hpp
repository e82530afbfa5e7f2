#pragma once
// Where the self-updater looks for updates and the key their signatures must verify against.

#include <string>

namespace vantro::desktop {

struct UpdaterSettings {
  // The update service's URL; {{target}}, {{arch}} and {{current_version}} are filled in.
  std::string endpoint;
  // The base64 of the minisign public-key file (comment line and key line).
  std::string public_key;
};

// This build's settings, fixed when the program is configured (VANTRO_UPDATE_ENDPOINT, VANTRO_UPDATE_PUBKEY).
UpdaterSettings build_updater_settings();

}  // namespace vantro::desktop
