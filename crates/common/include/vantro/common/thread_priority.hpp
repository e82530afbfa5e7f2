#pragma once

namespace vantro::common {

// Lowers the calling thread's scheduling priority (nice 10), for work done beside the interactive path (warm-ups,
// snapshots nothing waits for yet): on a busy or single core it takes the CPU only when that path leaves it, and
// still a tenth of it when it does not. A refusal is ignored: the work then runs at the usual priority.
void lower_thread_priority();

}  // namespace vantro::common
