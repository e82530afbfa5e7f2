#include "vantro/common/thread_priority.hpp"

#include <sys/resource.h>
#include <unistd.h>

namespace vantro::common {

void lower_thread_priority() {
  // On Linux a nice value belongs to the thread named by its id, not to the whole process.
  constexpr int kBackgroundNice = 10;
  (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kBackgroundNice);
}

void lowest_thread_priority() {
  constexpr int kLowestNice = 19;
  (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kLowestNice);
}

}  // namespace vantro::common
