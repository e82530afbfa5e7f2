#pragma once

#include <cstddef>

namespace vantro::common {

// Processors this process may run on (its affinity mask, as taskset or a container sets it), at least 1.
// std::thread::hardware_concurrency counts every online processor, which oversubscribes a pinned process.
std::size_t usable_cpus();

}  // namespace vantro::common
