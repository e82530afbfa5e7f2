// The running-task table, runner threads, final states with their notifications, and leftovers of a run
// whose engine is gone.
#include "task_hub.hpp"

#include <thread>

#include "vantro/common/process_identity.hpp"
#include "vantro/state/state_db.hpp"
#include "vantro/task/spool.hpp"
#include "vantro/task/store.hpp"
#include "vantro/telemetry/logging.hpp"

namespace vantro::engine::tasks {
namespace {

constexpr std::uint64_t kPreviewHead = 2048;
constexpr std::uint64_t kPreviewTail = 6144;

void log_task(telemetry::Level level, const task::TaskId& id, std::string_view message) {
  telemetry::log(level, kTaskLogTarget, message, {{"task_id", id.to_string()}});
}

// An owner that still runs where this process runs, or that another machine or boot ran, is left alone.
bool owner_is_gone(const std::optional<common::ProcessIdentity>& owner) {
  return !owner || common::process_is_gone(*owner);
}

}  // namespace

std::expected<std::shared_ptr<TaskHub>, std::string> TaskHub::create(
    std::shared_ptr<const state::StateDb> db, std::shared_ptr<const objects::ObjectStore> objects,
    std::filesystem::path output_dir) {
  if (auto schema = db->ensure_task_schema(); !schema) return std::unexpected(schema.error().message());
  std::error_code ec;
  std::filesystem::create_directories(output_dir, ec);
  if (ec || !std::filesystem::is_directory(output_dir, ec)) {
    if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
    return std::unexpected("cannot create task output directory " + output_dir.string() + ": " + ec.message());
  }
  return std::make_shared<TaskHub>(std::move(db), std::move(objects), std::move(output_dir));
}

TaskHub::TaskHub(std::shared_ptr<const state::StateDb> db, std::shared_ptr<const objects::ObjectStore> objects,
                 std::filesystem::path output_dir)
    : db_(std::move(db)), objects_(std::move(objects)), output_dir_(std::move(output_dir)) {}

std::expected<task::TaskRow, std::string> TaskHub::record_task(const task::NewTask& new_task, const Admit& admit) {
  const auto self = common::own_process_identity();
  return db_->with([&](auto& conn, auto& clock) -> std::expected<task::TaskRow, std::string> {
    auto tx = store::sqlite::Transaction::begin(conn, store::sqlite::Transaction::Kind::immediate);
    if (!tx) return std::unexpected(tx.error().message());
    task::TaskStore tasks(conn, clock);
    if (admit)
      if (auto refused = admit(tasks)) return std::unexpected(std::move(*refused));
    auto row = tasks.insert(new_task);
    if (!row) return std::unexpected(row.error().message());
    if (self)
      if (auto owned = tasks.set_owner(row->task_id, *self); !owned) return std::unexpected(owned.error().message());
    if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error().message());
    return std::move(*row);
  });
}

TaskHub::~TaskHub() {
  {
    std::lock_guard lock(runners_mutex_);
    closing_ = true;
  }
  {
    std::lock_guard lock(running_mutex_);
    for (auto& [id, stop] : running_) stop.request_stop();
  }
  wait_idle();
}

void TaskHub::set_conversation_waker(ConversationWaker waker) {
  std::lock_guard lock(waker_mutex_);
  waker_ = std::move(waker);
}

void TaskHub::set_agent_job_runtime(std::weak_ptr<AgentJobRuntime> runtime) {
  std::lock_guard lock(waker_mutex_);
  agent_runtime_ = std::move(runtime);
}

std::shared_ptr<AgentJobRuntime> TaskHub::agent_job_runtime() const {
  std::lock_guard lock(waker_mutex_);
  return agent_runtime_.lock();
}

void TaskHub::set_confinement_source(common::ConfinementSource source) {
  std::lock_guard lock(waker_mutex_);
  confinement_source_ = std::move(source);
}

common::ConfinementExtras TaskHub::confinement_extras(const std::filesystem::path& workspace) const {
  common::ConfinementSource source;
  {
    std::lock_guard lock(waker_mutex_);
    source = confinement_source_;
  }
  const auto extras = source ? source(workspace) : nullptr;
  return extras ? *extras : common::ConfinementExtras{};
}

std::filesystem::path TaskHub::spool_path(const task::TaskId& id) const {
  return output_dir_ / (id.to_string() + ".log");
}

task::TaskId TaskHub::start_process_task(const task::TaskRow& row, tool_api::ProcessHandoff handoff) {
  const task::TaskId id = row.task_id;
  std::stop_source stop;
  {
    std::lock_guard lock(running_mutex_);
    running_.insert_or_assign(id, stop);
  }
  {
    std::lock_guard lock(runners_mutex_);
    ++runners_;
  }
  // The entry exists before the runner does anything, so a stop can never miss it.
  std::thread([this, id, stop, handoff = std::move(handoff)]() mutable {
    run_process_task(*this, id, std::move(handoff), stop.get_token());
    runner_done(id);
  }).detach();
  return id;
}

task::TaskId TaskHub::start_agent_task(const task::TaskRow& row, tool_api::SpawnRequest request,
                                       std::shared_ptr<tool_api::AgentSpawner> spawner) {
  const task::TaskId id = row.task_id;
  std::stop_source stop;
  auto link = std::make_shared<tool_api::AgentTaskLink>();
  {
    std::lock_guard lock(running_mutex_);
    running_.insert_or_assign(id, stop);
    links_.insert_or_assign(id, link);
  }
  {
    std::lock_guard lock(runners_mutex_);
    ++runners_;
  }
  std::thread([this, id, stop, link, request = std::move(request), spawner = std::move(spawner)]() mutable {
    run_agent_task(*this, id, std::move(request), spawner, link, stop.get_token());
    runner_done(id);
  }).detach();
  return id;
}

std::shared_ptr<tool_api::AgentTaskLink> TaskHub::agent_link(const task::TaskId& id) const {
  std::lock_guard lock(running_mutex_);
  auto found = links_.find(id);
  return found == links_.end() ? nullptr : found->second;
}

void TaskHub::runner_done(const task::TaskId& id) {
  {
    std::lock_guard lock(running_mutex_);
    running_.erase(id);
    links_.erase(id);
  }
  std::lock_guard lock(runners_mutex_);
  --runners_;
  runners_idle_.notify_all();
}

bool TaskHub::request_stop(const task::TaskId& id) {
  std::lock_guard lock(running_mutex_);
  auto found = running_.find(id);
  if (found == running_.end()) return false;
  found->second.request_stop();
  return true;
}

bool TaskHub::is_running(const task::TaskId& id) const {
  std::lock_guard lock(running_mutex_);
  return running_.contains(id);
}

bool TaskHub::closing() const {
  std::lock_guard lock(runners_mutex_);
  return closing_;
}

void TaskHub::wait_idle() {
  std::unique_lock lock(runners_mutex_);
  runners_idle_.wait(lock, [this] { return runners_ == 0; });
}

bool TaskHub::finish(const task::TaskId& id, task::TaskState from, task::TaskState to,
                     const std::optional<task::TaskResult>& result, const std::optional<std::string>& error) {
  std::optional<std::string> preview;
  if (result && std::holds_alternative<task::ProcessResult>(*result)) {
    auto read = task::read_spool_preview(spool_path(id), kPreviewHead, kPreviewTail);
    if (!read)
      log_task(telemetry::Level::warn, id,
               "cannot read spool for the completion notification preview: " + read.error());
    else if (!read->empty()) preview = std::move(*read);
  }
  state::TaskFinishRequest request{
      id, from, to, result, error, task::Instant(db_->clock().now().time_since_epoch()), std::move(preview)};
  auto done = db_->task_finish(request);
  if (!done) {
    log_task(telemetry::Level::error, id, "could not finish task: " + done.error());
    return false;
  }
  ConversationWaker waker;
  {
    std::lock_guard lock(waker_mutex_);
    waker = waker_;
  }
  const auto& session = done->task.notification_session_id;
  if (done->notified && waker && session) {
    if (auto failed = waker(*session))
      log_task(telemetry::Level::error, id,
               "task notification is durable but its conversation could not be woken: " + *failed);
  }
  return true;
}

std::expected<std::size_t, std::string> TaskHub::interrupt_leftovers() {
  auto live = db_->live_tasks();
  if (!live) return std::unexpected(live.error().message());
  std::size_t closed = 0;
  for (const task::TaskRow& row : *live) {
    auto owner = db_->with([&](auto& conn, auto& clock) { return task::TaskStore(conn, clock).owner_of(row.task_id); });
    if (!owner) {
      log_task(telemetry::Level::warn, row.task_id, "cannot read the task's owner: " + owner.error().message());
      continue;
    }
    if (!owner_is_gone(*owner)) continue;
    if (finish(row.task_id, row.state, task::TaskState::interrupted, row.result, std::string(kInterruptedText)))
      ++closed;
  }
  return closed;
}

}  // namespace vantro::engine::tasks
