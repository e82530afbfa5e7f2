#pragma once
// What tools need of the engine's background-task runtime: taking over a running child process as a
// durable task, and listing, stopping and messaging the tasks of one conversation. Every operation is
// scoped to the conversation's session: a task that reports elsewhere is "no task <id> in this
// conversation". The runtime itself lives above the tools; tests use an in-memory one.

#include <expected>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "vantro/common/child_process.hpp"
#include "vantro/common/ids.hpp"
#include "vantro/tool_api/services.hpp"

namespace vantro::tool_api {

// How the task's process was started. It describes the process only: the child already runs, with the
// environment it was given at its start.
struct ProcessSpec {
  std::string program;
  std::vector<std::string> args{};
  std::map<std::string, std::string> env{};
  std::string cwd{};
};

struct ProcessTaskRequest {
  ProcessSpec spec{};
  std::string call_id{};
  // A second handle on the call's own cancellation signal.
  std::stop_token cancel{};
  common::SessionId session_id{};
  common::TurnId turn_id{};
  // The turn waits for it at its end (a build or a test), unlike a server or a watcher.
  bool turn_scoped = false;
};

// The running child with its open pipes. Every byte the child wrote is in exactly one place: already
// shown (summarised in `preface`), in `pending_stdout`/`pending_stderr` (the start of a character cut by
// the last read, to be put before the pipe's next bytes), or still in the pipe.
struct ProcessHandoff {
  common::ChildProcess process;
  // Output collected before the hand-over; may be empty.
  std::string preface;
  std::string pending_stdout;
  std::string pending_stderr;
};

// One task of a session as the agent loop sees it at the end of a turn.
struct TaskSummary {
  std::string task_id{};
  bool is_agent = false;  // an agent task; else a process task
  std::string program{};
  std::vector<std::string> args{};
  std::string state{};  // "queued", "running", "needs_input", "completed", ...
  bool turn_scoped = false;
  std::optional<common::TurnId> trigger_turn{};  // the turn of the tool call that started it
  std::string agent{};                           // an agent task's agent name
};

class TaskRuntime {
 public:
  virtual ~TaskRuntime() = default;
  // The session's tasks; a text when they cannot be read.
  [[nodiscard]] virtual std::expected<std::vector<TaskSummary>, std::string> list_tasks(
      const common::SessionId& session) {
    (void)session;
    return std::vector<TaskSummary>{};
  }
  // Asks one task of the session to stop and returns without waiting for it; a task that already ended is
  // left unchanged and answers success. A text when it cannot be stopped.
  [[nodiscard]] virtual std::expected<void, std::string> stop_task(const common::SessionId& session,
                                                                   const std::string& task_id) {
    (void)session;
    return std::unexpected("cannot stop task " + task_id + ": the runtime does not stop tasks");
  }
  // Queues guidance for a running agent task of the session, taken in at its next round; a text when the
  // task is not a running agent of this conversation.
  [[nodiscard]] virtual std::expected<void, std::string> send_message(const common::SessionId& session,
                                                                      const std::string& task_id,
                                                                      const std::string& message) {
    (void)session;
    (void)message;
    return std::unexpected("agent task " + task_id + " is not running in this process");
  }
  // Starts the request's agent through `spawner` as a background task of the request's session and returns
  // the task's identifier at once; its conclusion reaches the conversation as a task notification. A text
  // when the task cannot be recorded or the conversation already runs as many background agents as it may.
  [[nodiscard]] virtual std::expected<std::string, std::string> spawn_agent(SpawnRequest request,
                                                                            std::shared_ptr<AgentSpawner> spawner) {
    (void)request;
    (void)spawner;
    return std::unexpected(std::string("background agents are not available in this runtime"));
  }
  // Records a task that owns the process from now on, whatever the answer, and returns its identifier
  // as text. Refuses with a text ("this conversation already has 8 active process tasks; stop one
  // first") after ending the process when the session has too many live process tasks, and when
  // recording the task fails.
  [[nodiscard]] virtual std::expected<std::string, std::string> start_process(ProcessTaskRequest request,
                                                                              ProcessHandoff handoff) = 0;
};

}  // namespace vantro::tool_api
