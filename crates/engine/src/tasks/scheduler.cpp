// The scheduler's passes and its loop.
#include "scheduler.hpp"

#include "job_checks.hpp"
#include "task_hub.hpp"
#include "vantro/state/state_db.hpp"
#include "vantro/task/cron.hpp"
#include "vantro/telemetry/logging.hpp"

namespace vantro::engine::tasks {
namespace {

using std::chrono::minutes;
// A pass that ran longer than this loses what lies before; the engine was not keeping time then.
constexpr int kCatchUpMinutes = 60;

void warn(std::string_view message, std::initializer_list<telemetry::Field> fields = {}) {
  telemetry::log(telemetry::Level::warn, kTaskLogTarget, message, fields);
}

// The instants at which the job's schedule is asked: `now`, and for a cron job each minute since `since`.
std::vector<task::Instant> candidates(const task::JobRow& job, task::Instant now, std::optional<task::Instant> since) {
  std::vector<task::Instant> out;
  if (since && std::holds_alternative<task::schedule::Cron>(job.schedule)) {
    const auto first = std::chrono::floor<minutes>(*since) + minutes(1);
    const auto last = std::chrono::floor<minutes>(now);
    auto from = std::max(first, last - minutes(kCatchUpMinutes));
    for (auto m = from; m < last; m += minutes(1)) out.push_back(task::Instant(m));
  }
  out.push_back(now);
  return out;
}

// Starts the occurrence at `due` unless it has a task; false when the occurrence check itself failed.
std::expected<void, std::string> start_occurrence(TaskHub& hub, const task::JobRow& job, task::Instant due) {
  auto exists = hub.db().job_has_run_at(job.job_id, due);
  if (!exists) return std::unexpected(exists.error().message());
  if (*exists) return {};
  auto started = launch_job_task(hub, job, task::trigger::Scheduled{codec::Timestamp::from_sys(due)}, due);
  if (!started) {
    warn("scheduled job could not start: " + started.error());
    return {};
  }
  if (std::holds_alternative<task::schedule::Once>(job.schedule)) {
    if (auto disabled = hub.db().job_set_enabled(job.job_id, false); !disabled)
      warn("could not disable completed one-shot job: " + disabled.error().message(),
           {{"job_id", job.job_id.to_string()}});
  }
  return {};
}

}  // namespace

std::expected<void, std::string> run_scheduler_pass(TaskHub& hub, task::Instant now,
                                                    std::optional<task::Instant> since) {
  auto jobs = hub.db().enabled_jobs();
  if (!jobs) return std::unexpected(jobs.error().message());
  for (const task::JobRow& job : *jobs) {
    for (const task::Instant at : candidates(job, now, since)) {
      auto due = task::schedule_due_at(job.schedule, at);
      if (!due) {
        warn(due.error(), {{"job_id", job.job_id.to_string()}});
        break;
      }
      if (!*due) continue;
      if (auto started = start_occurrence(hub, job, **due); !started) return started;
    }
  }
  return {};
}

JobScheduler::JobScheduler(std::shared_ptr<TaskHub> hub, std::chrono::milliseconds period)
    : thread_([this, hub = std::move(hub), period](std::stop_token stop) {
        std::optional<task::Instant> since;
        auto next = std::chrono::steady_clock::now();
        while (!stop.stop_requested()) {
          const task::Instant now(hub->db().clock().now().time_since_epoch());
          if (auto pass = run_scheduler_pass(*hub, now, since); !pass) warn("scheduler tick failed: " + pass.error());
          since = now;
          const auto after = std::chrono::steady_clock::now();
          while (next <= after) next += period;
          std::unique_lock lock(mutex_);
          tick_.wait_until(lock, stop, next, [this] { return pending_; });
          pending_ = false;
        }
      }) {}

void JobScheduler::wake() {
  {
    std::lock_guard lock(mutex_);
    if (pending_) return;
    pending_ = true;
  }
  tick_.notify_all();
}

JobScheduler::~JobScheduler() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace vantro::engine::tasks
