#pragma once
// The job scheduler: a loop that every 15 seconds starts one task for each due occurrence of an enabled
// job. An occurrence is (job, due minute); the task table's unique index refuses a second task for it,
// also when two engines share the state. A once job is disabled once its task started.

#include <chrono>
#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "vantro/task/records.hpp"

namespace vantro::engine::tasks {

class TaskHub;

// One pass at `now`. With `since` (the previous pass's time), every minute after it up to `now` is looked
// at too, so occurrences are not lost when a pass runs long. A job that cannot be started is logged and
// passed over; only a failed read of the jobs or of an occurrence ends the pass, with the store's text.
[[nodiscard]] std::expected<void, std::string> run_scheduler_pass(TaskHub& hub, task::Instant now,
                                                                  std::optional<task::Instant> since = std::nullopt);

// Runs passes on a thread of its own until destroyed: the first at once, then one per period (ticks a
// pass ran past are skipped). The time of each pass is the state database's clock.
class JobScheduler {
 public:
  explicit JobScheduler(std::shared_ptr<TaskHub> hub,
                        std::chrono::milliseconds period = std::chrono::milliseconds(15000));
  ~JobScheduler();
  JobScheduler(const JobScheduler&) = delete;
  JobScheduler& operator=(const JobScheduler&) = delete;

  // Asks for a pass now, unless one is already asked for; the ticks go on as before.
  void wake();

 private:
  std::mutex mutex_;
  std::condition_variable_any tick_;
  bool pending_ = false;
  std::jthread thread_;  // last: it uses the members above
};

}  // namespace vantro::engine::tasks
