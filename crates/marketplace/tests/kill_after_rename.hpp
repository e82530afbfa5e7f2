#pragma once
// Every rename in the test binary passes through a hook that can kill the process right after one of them, as a
// kill -9 between two steps of a swap would.

namespace vantro::marketplace::test {

// The process raises SIGKILL just after its `count`th rename from now; 0 turns the hook off.
void kill_after_renames(int count);

}  // namespace vantro::marketplace::test
