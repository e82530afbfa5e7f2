#pragma once
// Background tasks and jobs behind the engine's task operations (one workspace's tasks: list, stop, log;
// its jobs: list, create, enable, run, delete) and behind the tools' task runtime (one conversation's
// tasks: start a process, list, stop, message). Both faces are one object over the engine's task hub.
// A conversation has at most 8 live process tasks and 4 live background agents; starts in one service are
// serialised so that the limits hold.

#include <memory>
#include <mutex>

#include "vantro/engine/services.hpp"
#include "vantro/tool_api/task_runtime.hpp"

namespace vantro::engine {

namespace tasks {
class TaskHub;
class JobScheduler;
}  // namespace tasks

class TaskService final : public TaskApi, public tool_api::TaskRuntime {
 public:
  explicit TaskService(std::shared_ptr<tasks::TaskHub> hub);
  // Stops the job scheduler; the hub's runners end with the hub's last holder.
  ~TaskService() override;

  // Starts the job scheduler's loop (a pass at once, then every 15 seconds); later calls do nothing.
  void start_scheduler();
  // Asks the job scheduler for a pass now (starting it when it is not running yet); never fails.
  void wake_scheduler();

  [[nodiscard]] Reply<api::RuntimeTaskPage> runtime_task_list(const api::RuntimeTaskListReq& req) override;
  [[nodiscard]] Reply<void> runtime_task_stop(const api::RuntimeTaskStopReq& req) override;
  [[nodiscard]] Reply<api::RuntimeTaskLog> runtime_task_log(const api::RuntimeTaskLogReq& req) override;
  [[nodiscard]] Reply<std::vector<api::TaskJob>> task_job_list(const api::TaskJobListReq& req) override;
  [[nodiscard]] Reply<api::TaskJob> task_job_create(const api::TaskJobCreateReq& req) override;
  [[nodiscard]] Reply<api::TaskJob> task_job_set_enabled(const api::TaskJobSetEnabledReq& req) override;
  [[nodiscard]] Reply<api::RuntimeTask> task_job_run(const api::TaskJobRunReq& req) override;
  [[nodiscard]] Reply<void> task_job_delete(const api::TaskJobDeleteReq& req) override;

  [[nodiscard]] std::expected<std::vector<tool_api::TaskSummary>, std::string> list_tasks(
      const common::SessionId& session) override;
  [[nodiscard]] std::expected<void, std::string> stop_task(const common::SessionId& session,
                                                           const std::string& task_id) override;
  [[nodiscard]] std::expected<void, std::string> send_message(const common::SessionId& session,
                                                              const std::string& task_id,
                                                              const std::string& message) override;
  [[nodiscard]] std::expected<std::string, std::string> start_process(tool_api::ProcessTaskRequest request,
                                                                      tool_api::ProcessHandoff handoff) override;
  // At most 4 live background agents per conversation; the task reports to the request's parent session.
  [[nodiscard]] std::expected<std::string, std::string> spawn_agent(
      tool_api::SpawnRequest request, std::shared_ptr<tool_api::AgentSpawner> spawner) override;

  tasks::TaskHub& hub() const { return *hub_; }

 private:
  std::shared_ptr<tasks::TaskHub> hub_;
  std::once_flag scheduler_once_;
  std::unique_ptr<tasks::JobScheduler> scheduler_;
};

}  // namespace vantro::engine
