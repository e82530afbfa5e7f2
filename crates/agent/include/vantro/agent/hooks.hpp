#pragma once
// Running the lifecycle hooks of one event for a round.

#include "vantro/codec/document.hpp"
#include "vantro/agent/loop_services.hpp"
#include "vantro/agent/run.hpp"

namespace vantro::agent {

// The neutral outcome at once when the run has no hook runner. Otherwise the hooks run in the
// session's directory (the run's when the session names none or cannot be read), and every failure
// message becomes a "hook_failed" warn notice; failures never fail the caller.
HookOutcome run_hooks(const RoundInput& input, HookEvent event, codec::JsonDocument payload, MatchFields match);

}  // namespace vantro::agent
