#pragma once
// How many CPUs this process may run on, for sizing thread pools: std::thread::hardware_concurrency()
// counts the machine's CPUs and ignores the affinity mask (taskset) and a cgroup's CPU quota (containers).

#include <cstddef>
#include <optional>
#include <string_view>

namespace vantro::common {

// The CPUs of the calling thread's affinity mask, lowered to the quota of the process's cgroup (cgroup v2
// `cpu.max` of its group and every group above it, rounded up); at least 1. The affinity is read on every
// call (a thread may be narrowed later), the quota once per process.
[[nodiscard]] std::size_t usable_cpus();

// The CPUs a `cpu.max` text allows ("200000 100000" is 2, "150000 100000" is 2, "max 100000" none); none
// also for a text that does not read.
[[nodiscard]] std::optional<std::size_t> cpus_of_cpu_max(std::string_view text);

}  // namespace vantro::common
