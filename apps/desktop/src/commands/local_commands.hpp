#pragma once
// The 19 commands the desktop answers without the engine.

#include <memory>

#include "vantro/desktop/invocation.hpp"

namespace vantro::desktop {

struct AppState;
class Shell;

// Answers the invocation when it names a local command; false otherwise (nothing answered).
bool run_local(const std::shared_ptr<AppState>& state, Shell& shell, Invocation& call);

}  // namespace vantro::desktop
