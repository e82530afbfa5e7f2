#pragma once
// The limits a turn runs with, read from the settings: each turn takes them from the snapshot current when
// it starts, so a change saved through the settings applies to the next turn.

#include "vantro/agent/run.hpp"
#include "vantro/config/app_config.hpp"

namespace vantro::engine {

void apply_turn_limits(agent::RunServices& services, const config::AppConfig& config);

}  // namespace vantro::engine
