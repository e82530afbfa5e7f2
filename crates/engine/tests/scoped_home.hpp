#pragma once
// A temporary home for engine start-up tests.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vantro/testing/scoped_env.hpp"

namespace vantro::engine {

// Points VANTRO_HOME and the XDG folders at a temporary home for the life of the object.
class ScopedHome {
 public:
  explicit ScopedHome(const std::filesystem::path& home)
      : home_("VANTRO_HOME", home.string()),
        config_("XDG_CONFIG_HOME", (home / "xdg").string()),
        data_("XDG_DATA_HOME", (home / "xdg").string()),
        state_("XDG_STATE_HOME", (home / "xdg").string()),
        cache_("XDG_CACHE_HOME", (home / "xdg").string()) {}

 private:
  testing::ScopedEnv home_, config_, data_, state_, cache_;
};

}  // namespace vantro::engine
