#pragma once
// What /proc tells about the processes of this machine: each one's parent, group and start time, and the
// descendants of a process. A process id with its start time names one process for good, so a recycled id
// is never taken for the process that had it before.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace vantro::common {

struct ProcessInfo {
  pid_t pid = 0;
  pid_t parent = 0;
  pid_t group = 0;
  // Clock ticks from the boot to the start.
  std::uint64_t start_ticks = 0;
  // Ended and not reaped yet: a signal no longer reaches anything.
  bool zombie = false;
};

// The process from /proc/<pid>/stat; nothing when there is no such process (or /proc cannot be read).
std::optional<ProcessInfo> process_info(pid_t pid);

// Every process that could be read; one that ends while the list is made may be missing.
std::vector<ProcessInfo> list_processes();

// The processes of `all` that descend from `root` (children, their children, ...), root excluded. A
// process whose parent ended belongs to whoever adopted it.
std::vector<ProcessInfo> descendants_of(pid_t root, const std::vector<ProcessInfo>& all);

// Sends the signal to that very process: not when its id now names a process started at another time.
// False when it is gone (or was a zombie) and nothing was sent.
bool signal_process(const ProcessInfo& process, int signal);

}  // namespace vantro::common
