#pragma once
// The turn dispatcher: the engine's turn operations (submit, control, turn_state). A submission is checked,
// stored in the session's mailbox and handed to a turn when the session is idle; a running turn takes
// steer rows itself, and the rows still waiting when it ends start the next turn. Each turn runs on a
// thread the dispatcher owns: destroying the dispatcher cancels the running turns and joins them.
//
// The session lock keeps one turn per session across processes. The rows a turn takes are deleted in the
// transaction that stores its input, and a turn registered here is always finished here, also on failure.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vantro/agent/run.hpp"
#include "vantro/common/ids.hpp"
#include "vantro/engine/error.hpp"
#include "vantro/engine/hub.hpp"
#include "vantro/engine/services.hpp"
#include "vantro/engine/session_lock.hpp"
#include "vantro/state/state_db.hpp"
#include "vantro/store/mailbox.hpp"
#include "vantro/store/session.hpp"

namespace vantro::objects {
class ObjectStore;
}
namespace vantro::permissions {
class InteractionRegistry;
}
namespace vantro::checkpoint {
class CheckpointRouter;
}
namespace vantro::engine::tasks {
class AgentJobRuntime;
}

namespace vantro::engine {

class LoopCheckpoints;
class Router;
class ThreadReserve;
class AuxiliaryService;

// Where a workspace lives and which tools its turns may use (none: all). A workspace whose row cannot be
// read, or is gone, gives an error rather than every tool.
class WorkspaceDirectory {
 public:
  virtual ~WorkspaceDirectory() = default;
  virtual std::optional<std::filesystem::path> root_of(const common::WorkspaceId& workspace) const = 0;
  virtual std::expected<std::optional<std::vector<std::string>>, EngineError> tools_of(
      const common::WorkspaceId& workspace) const = 0;
  // The root, or the invalid argument "workspace {id} 没有登记 root".
  std::expected<std::filesystem::path, EngineError> registered_root(const common::WorkspaceId& workspace) const;
};
// Reads the workspace rows of the state database.
std::shared_ptr<const WorkspaceDirectory> workspace_directory(state::StateDb db);

// What a turn gets beyond the engine's own tools; the extension, budget and worktree preparation fill it.
struct TurnExtras {
  std::optional<tool_api::ToolSet> tools{};  // replaces the base tool set
  std::vector<agent::StartNotice> notices{};
  std::shared_ptr<agent::CostMeter> cost_meter{};
  std::shared_ptr<tool_api::AgentSpawner> spawner{};
  std::shared_ptr<tool_api::WorktreeHost> worktree{};
  std::shared_ptr<tool_api::SkillLoader> skills{};
  std::vector<std::string> system{};  // the system prompt; empty: none
};
struct TurnSetup {
  store::SessionRow session;
  std::filesystem::path workspace_root;
  std::filesystem::path cwd;
  std::optional<std::vector<std::string>> tool_selection;
  std::optional<std::uint64_t> context_window{};  // of the run's model, when known
};
using TurnPreparation = std::function<TurnExtras(const TurnSetup&)>;

// One turn the dispatcher started: running until `ended_at` is set.
struct RunningTurn {
  common::TurnId turn_id{};
  common::SessionId session_id{};
  std::stop_source cancel{};
  std::chrono::system_clock::time_point started_at{};
  std::optional<std::chrono::system_clock::time_point> ended_at{};
  std::optional<agent::TurnStatus> status{};
  agent::TurnStats stats{};
};

// The latest turn of each session, in memory: a session's next turn replaces its finished ones.
class TurnRegistry {
 public:
  void register_turn(RunningTurn turn);
  // Nothing when the turn is not kept.
  void finish_turn(const common::TurnId& turn, agent::TurnStatus status, agent::TurnStats stats);
  std::optional<RunningTurn> snapshot(const common::TurnId& turn) const;
  std::optional<RunningTurn> running_turn_of(const common::SessionId& session) const;
  std::vector<common::SessionId> running_sessions() const;
  // Cancels every running turn.
  void cancel_all();

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, RunningTurn> turns_;
};

// (session, client request id) -> submission id of requests already delivered into turns; the oldest of
// more than 256 keys is forgotten.
class RecentRequests {
 public:
  static constexpr std::size_t kCapacity = 256;
  void record(const common::SessionId& session, const std::string& client_request_id, std::string submission_id);
  std::optional<std::string> find(const common::SessionId& session, const std::string& client_request_id) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> ids_;
  std::deque<std::pair<std::string, std::string>> order_;
};

struct DispatcherOptions {
  std::optional<std::filesystem::path> config_dir{};  // holds hooks.yaml; none: no hooks
  std::filesystem::path attachments_dir{};            // attachments/<session>/ files
  std::shared_ptr<checkpoint::CheckpointRouter> checkpoints{};
  std::shared_ptr<AuxiliaryService> auxiliary{};  // draft and model titles
  TurnPreparation prepare{};                      // none: the base tools
  // The sub-agents a turn may start ("general" and the `agent:<name>` roles); empty: none.
  std::vector<std::string> sub_agents{};
  // Threads made before the start's libraries load, for the first turn and its first snapshot; none: made then.
  std::shared_ptr<ThreadReserve> threads{};
  // A file the user handed over outside any workspace, which a submission's file part may name.
  std::function<bool(const std::filesystem::path&)> granted_file{};
  // How often a session whose mailbox waits behind another process's turn looks at that lock again.
  std::chrono::milliseconds busy_watch{1000};
};

// A scheduled agent job's run: the job's workspace and session, its preferred model, its working folder
// and the sub-agent profile it runs as.
struct AgentJobRequest {
  common::WorkspaceId workspace{};
  common::SessionId session{};
  std::optional<std::string> model_ref{};
  std::optional<std::filesystem::path> cwd{};
  std::string profile;
};

class Dispatcher final : public TurnApi {
 public:
  Dispatcher(std::shared_ptr<const agent::RunServices> services, std::shared_ptr<Hub> hub,
             std::shared_ptr<const Router> router, std::shared_ptr<const SessionLock> locks,
             std::shared_ptr<const WorkspaceDirectory> workspaces,
             std::shared_ptr<permissions::InteractionRegistry> interactions, DispatcherOptions options);
  // Cancels the running turns and joins their threads.
  ~Dispatcher() override;
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  [[nodiscard]] Reply<api::SubmitAck> submit(const api::Submission& submission) override;
  [[nodiscard]] Reply<void> control(const api::Command& command) override;
  [[nodiscard]] Reply<api::TurnState> turn_state(const common::TurnId& turn_id) override;

  // Starts a turn from the session's waiting rows when the session is idle: the new turn's id, or none
  // (no rows, or the session is busy). A full disk fails it, and the session is then watched and delivered
  // once there is room again.
  [[nodiscard]] std::expected<std::optional<common::TurnId>, EngineError> deliver_pending_mailbox(
      const common::SessionId& session);
  // For services that post into a mailbox: announces it and delivers; the error's text on failure.
  std::optional<std::string> wake_session(const common::SessionId& session);

  // Equips a scheduled agent job as a turn would be (extension tools, system prompt, sub-agent profiles,
  // checkpoints) with the job's own budget, and answers the host that runs its agent; the reason as
  // text when it cannot. Takes no session lock.
  [[nodiscard]] std::expected<std::shared_ptr<tool_api::AgentSpawner>, std::string> runtime_for_job(
      const AgentJobRequest& request);
  // The dispatcher as the task runtime's agent-job runtime; it keeps the dispatcher alive while held.
  static std::shared_ptr<tasks::AgentJobRuntime> agent_job_runtime(const std::shared_ptr<Dispatcher>& self);

  // Starts no more turns and cancels the running ones; a cancelled turn that stored only its input gives it
  // back to the mailbox. The destructor then joins them.
  void shutdown();

  const TurnRegistry& registry() const { return registry_; }
  // Waits until no turn thread runs (tests and shutdown).
  void wait_idle();

 private:
  struct Prepared;
  std::expected<api::SubmitAck, EngineError> submit_checked(const api::Submission& submission);
  std::expected<void, EngineError> control_checked(const api::Command& command);
  std::expected<api::TurnState, EngineError> turn_state_checked(const common::TurnId& turn_id);
  // Why `decision` cannot answer the session's waiting question: the question does not read from its stored
  // entry and the decision is no refusal, or it grants a scope the question did not offer; none when it can.
  std::optional<std::string> answer_refusal(const common::SessionId& session, const std::string& interaction_id,
                                            const transcript::InteractionDecision& decision);
  std::expected<void, EngineError> compact(const common::SessionId& session);
  // Cuts the transcript after `keep` under the session lock and lets the lock go again.
  std::expected<void, EngineError> rewind(const common::SessionId& session, std::uint32_t keep);
  std::expected<common::SessionId, EngineError> fork(const common::SessionId& source, std::uint32_t keep);
  std::shared_ptr<agent::EventSink> event_sink() const;
  // The run services with the limits of the settings as they are now.
  std::shared_ptr<const agent::RunServices> turn_services() const;
  // The same for a turn under `lock`: its writes go through only while the lock is still its own.
  std::shared_ptr<const agent::RunServices> turn_services(const SessionLockGuard& lock) const;
  void spawn(std::function<void()> body);
  // The thread of a registered turn: when it cannot be made, the turn is finished as failed, never left running.
  void spawn_turn(const common::TurnId& turn, std::function<void()> body);
  void run_turn_thread(std::shared_ptr<Prepared> prepared);
  std::expected<std::vector<store::MailboxRow>, EngineError> waiting_rows(const common::SessionId& session) const;
  std::expected<void, EngineError> take_rows(Prepared& prepared, agent::TurnOptions& options,
                                             const std::vector<store::MailboxRow>& rows);
  common::TurnId start_turn(const std::shared_ptr<Prepared>& prepared);
  void give_back(const Prepared& prepared);
  // On the turn's thread, before the loop: extensions and prompt, budget, sub-agents, worktree host.
  void prepare_turn(Prepared& prepared);
  void publish(const common::SessionId& session, const std::optional<common::TurnId>& turn,
               StateNoticeKind change) const;
  // The delivery itself, without watching the session after a full disk.
  std::expected<std::optional<common::TurnId>, EngineError> deliver_now(const common::SessionId& session);
  // Waiting rows behind a lock that no turn of this dispatcher holds, or left by a delivery or a turn that
  // found the disk full: nobody here would deliver them when that holder ends, dies or shuts down, or when
  // space comes back, so the session is looked at again until its lock is free and a delivery works.
  void watch_busy(const common::SessionId& session);
  void watch_loop();
  void stop_watching();
  // The watch thread's delivery of a session whose lock came free; false: watch it again.
  bool deliver_freed(const common::SessionId& session);
  // Whether the session's lock can be had now (free, or its holder gone or silent); an error keeps watching.
  bool lock_is_free(const common::SessionId& session) const;

  std::shared_ptr<const agent::RunServices> services_;
  std::shared_ptr<Hub> hub_;
  std::shared_ptr<const Router> router_;
  std::shared_ptr<const SessionLock> locks_;
  std::shared_ptr<const WorkspaceDirectory> workspaces_;
  std::shared_ptr<permissions::InteractionRegistry> interactions_;
  DispatcherOptions options_;
  TurnRegistry registry_;
  RecentRequests recent_;

  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex workers_mutex_;
  std::condition_variable workers_idle_;
  std::list<Worker> workers_;
  std::size_t active_ = 0;
  std::atomic<bool> closing_{false};
  std::mutex watch_mutex_;
  std::condition_variable watch_changed_;
  std::vector<common::SessionId> watched_;
  bool watch_stop_ = false;
  std::thread watch_thread_;
  // Watched sessions whose last delivery found the disk full (watch thread only).
  std::set<std::string> watch_full_;
  // The snapshots of turns that a shutdown did not wait for: their threads are joined with the dispatcher.
  std::mutex left_mutex_;
  std::vector<std::shared_ptr<LoopCheckpoints>> left_snapshots_;
  std::once_flag job_runtime_once_;
  std::shared_ptr<tasks::AgentJobRuntime> job_runtime_;
};

}  // namespace vantro::engine
