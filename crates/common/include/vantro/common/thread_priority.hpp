#pragma once

namespace vantro::common {

// Lowers the calling thread's scheduling priority (nice 10), for work done beside the interactive path (warm-ups,
// snapshots nothing waits for yet): on a busy or single core it takes the CPU only when that path leaves it, and
// still a tenth of it when it does not. A refusal is ignored: the work then runs at the usual priority.
void lower_thread_priority();

// The lowest nice value (19), for warm-ups nothing asks for before the first model request: they run in the
// waits of the start-up (a sync, the provider's answer) and take the CPU from it only a little. Never idle
// scheduling: a thread waiting on the warm-up's result must not wait for a CPU that other work keeps busy.
void lowest_thread_priority();

}  // namespace vantro::common
