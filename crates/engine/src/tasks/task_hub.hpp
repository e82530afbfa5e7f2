#pragma once
// The engine's runtime of background tasks: the task-output folder, the running-task table with each
// task's stop signal, the runner threads, and the recording of every final state together with its
// notification (the state and the mailbox submission commit together; the conversation is then woken).

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "vantro/common/confinement.hpp"
#include "vantro/task/records.hpp"
#include "vantro/tool_api/agent_link.hpp"
#include "vantro/tool_api/task_runtime.hpp"

namespace vantro::objects {
class ObjectStore;
}
namespace vantro::state {
class StateDb;
}
namespace vantro::task {
class TaskStore;
}

namespace vantro::engine::tasks {

inline constexpr std::uint64_t kSpoolLimitBytes = 64ull << 20;

// Wakes a conversation whose mailbox got a task notification; an error text when it could not.
using ConversationWaker = std::function<std::optional<std::string>(const common::SessionId&)>;

// What runs the agent of a scheduled job: the turn dispatcher, bound once it exists. The spawner it gives
// runs the job's agent in a child session of `session`; a text when it cannot (an unknown agent, a session
// of another workspace).
class AgentJobRuntime {
 public:
  virtual ~AgentJobRuntime() = default;
  [[nodiscard]] virtual std::expected<std::shared_ptr<tool_api::AgentSpawner>, std::string> prepare(
      const common::WorkspaceId& workspace, const common::SessionId& session, const task::AgentSpec& spec) = 0;
};

// Where a job's start stands, told to the launch seam of tests.
enum class LaunchStage {
  Waiting,  // about to wait for the other starts of this process
  Checked,  // the policy passed; the row is not yet written
};

class TaskHub {
 public:
  // Refuses a new task with a text; runs inside the transaction that writes it, over the same store.
  using Admit = std::function<std::optional<std::string>(task::TaskStore&)>;

  // Creates the output folder with its parents; "cannot create task output directory <path>: <reason>".
  [[nodiscard]] static std::expected<std::shared_ptr<TaskHub>, std::string> create(
      std::shared_ptr<const state::StateDb> db, std::shared_ptr<const objects::ObjectStore> objects,
      std::filesystem::path output_dir);
  TaskHub(std::shared_ptr<const state::StateDb> db, std::shared_ptr<const objects::ObjectStore> objects,
          std::filesystem::path output_dir);
  // Stops every runner and waits for them; their tasks end interrupted.
  ~TaskHub();
  TaskHub(const TaskHub&) = delete;
  TaskHub& operator=(const TaskHub&) = delete;

  void set_conversation_waker(ConversationWaker waker);
  // Held weakly: the hub outlives the dispatcher that implements it.
  void set_agent_job_runtime(std::weak_ptr<AgentJobRuntime> runtime);
  std::shared_ptr<AgentJobRuntime> agent_job_runtime() const;
  // Where a job's command finds the user's confinement additions; none while unset.
  void set_confinement_source(common::ConfinementSource source);
  common::ConfinementExtras confinement_extras(const std::filesystem::path& workspace) const;
  const state::StateDb& db() const { return *db_; }
  const objects::ObjectStore& objects() const { return *objects_; }
  std::filesystem::path spool_path(const task::TaskId& id) const;
  // The most a task's spool file keeps; output past it is counted but not written, so a task that never
  // stops writing cannot fill the disk.
  std::uint64_t spool_limit() const { return spool_limit_; }
  void set_spool_limit(std::uint64_t bytes) { spool_limit_ = bytes; }

  // Writes the task with this process as its owner in one immediate transaction, so another engine's start
  // never finds it ownerless, and `admit` decides on what no other writer can change in between.
  [[nodiscard]] std::expected<task::TaskRow, std::string> record_task(const task::NewTask& task,
                                                                      const Admit& admit = {});
  // Held while one of this process's job starts checks its policy, writes its row and starts its runner, so
  // a later start sees the earlier one's runner.
  std::mutex& launch_mutex() { return launch_mutex_; }
  void set_launch_seam(std::function<void(LaunchStage)> seam) { launch_seam_ = std::move(seam); }
  void at_launch_stage(LaunchStage stage) const {
    if (launch_seam_) launch_seam_(stage);
  }

  // Registers the task's runner, then starts it on a thread of its own; the runner owns the process.
  task::TaskId start_process_task(const task::TaskRow& row, tool_api::ProcessHandoff handoff);
  // Registers an agent task's runner and its link, then starts it on a thread of its own; the runner
  // spawns the request's agent through `spawner` in the background and records how it ended.
  task::TaskId start_agent_task(const task::TaskRow& row, tool_api::SpawnRequest request,
                                std::shared_ptr<tool_api::AgentSpawner> spawner);
  // The link of an agent task that a runner of this process runs; none otherwise.
  std::shared_ptr<tool_api::AgentTaskLink> agent_link(const task::TaskId& id) const;
  // True when a runner of this process runs the task; its stop signal is then raised.
  bool request_stop(const task::TaskId& id);
  bool is_running(const task::TaskId& id) const;
  // Records a final state and notifies the task's conversation; false (and a log line) when the task was
  // not in `from` or the database failed. The spool preview of a process result goes with the notice.
  bool finish(const task::TaskId& id, task::TaskState from, task::TaskState to,
              const std::optional<task::TaskResult>& result, const std::optional<std::string>& error);
  // Closes as interrupted every live task whose engine process is gone (or unknown); tasks of an engine
  // that still runs on the same state are left alone. The number closed, or the store's text.
  [[nodiscard]] std::expected<std::size_t, std::string> interrupt_leftovers();
  // True while the hub is being destroyed: a runner stopped then ends its task as interrupted.
  bool closing() const;
  // Blocks until no runner is left (for tests and shutdown).
  void wait_idle();

 private:
  void runner_done(const task::TaskId& id);

  std::shared_ptr<const state::StateDb> db_;
  std::shared_ptr<const objects::ObjectStore> objects_;
  std::filesystem::path output_dir_;
  std::uint64_t spool_limit_ = kSpoolLimitBytes;
  mutable std::mutex running_mutex_;
  std::map<task::TaskId, std::stop_source> running_;
  std::map<task::TaskId, std::shared_ptr<tool_api::AgentTaskLink>> links_;
  mutable std::mutex waker_mutex_;
  ConversationWaker waker_;
  std::weak_ptr<AgentJobRuntime> agent_runtime_;
  common::ConfinementSource confinement_source_;
  mutable std::mutex runners_mutex_;
  std::condition_variable runners_idle_;
  std::size_t runners_ = 0;
  bool closing_ = false;
  std::mutex launch_mutex_;
  std::function<void(LaunchStage)> launch_seam_;
};

// The body of a process task's runner thread (process_runner.cpp).
void run_process_task(TaskHub& hub, task::TaskId id, tool_api::ProcessHandoff handoff, std::stop_token stop);
// The body of an agent task's runner thread (agent_runner.cpp).
void run_agent_task(TaskHub& hub, task::TaskId id, tool_api::SpawnRequest request,
                    const std::shared_ptr<tool_api::AgentSpawner>& spawner,
                    const std::shared_ptr<tool_api::AgentTaskLink>& link, std::stop_token stop);

inline constexpr std::string_view kTaskLogTarget = "vantro::task";
inline constexpr std::string_view kInterruptedText = "runtime restarted before the task completed";

}  // namespace vantro::engine::tasks
