#pragma once
// Jobs and tasks in the tables `job` and `task` of state.db. Operations run on a connection the caller
// holds (and locks); none begins a transaction, so a caller may wrap several in one. A listing leaves out
// (and logs) a row that does not read; reading that row by its id reports it as corrupt.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vantro/common/process_identity.hpp"
#include "vantro/store/sqlite.hpp"
#include "vantro/store/task_schema.hpp"
#include "vantro/task/records.hpp"

namespace vantro::common {
class Clock;
}

namespace vantro::task {

using store::kTaskSchema;

struct TaskStoreError {
  struct Sqlite {
    store::sqlite::SqliteError error;
  };
  struct Json {
    std::string message;
  };
  struct NotFound {
    std::string kind;
    std::string id;
  };
  struct Corrupt {
    std::string message;
  };
  std::variant<Sqlite, Json, NotFound, Corrupt> value;

  template <class V>
  bool is() const {
    return std::holds_alternative<V>(value);
  }
  std::string message() const;
};

template <class T>
using TaskResultOf = std::expected<T, TaskStoreError>;

class TaskStore {
 public:
  TaskStore(store::sqlite::Connection& conn, const common::Clock& clock) : conn_(conn), clock_(clock) {}

  // Jobs.
  [[nodiscard]] TaskResultOf<JobRow> insert_job(const NewJob& job);
  [[nodiscard]] TaskResultOf<JobRow> get_job(const JobId& id);
  [[nodiscard]] TaskResultOf<std::optional<JobRow>> find_job(const JobId& id);
  [[nodiscard]] TaskResultOf<std::vector<JobRow>> list_jobs(const common::WorkspaceId& workspace);  // newest first
  [[nodiscard]] TaskResultOf<std::vector<JobRow>> list_enabled_jobs();                              // oldest first
  [[nodiscard]] TaskResultOf<JobRow> set_job_enabled(const JobId& id, bool enabled);
  [[nodiscard]] TaskResultOf<void> delete_job(const JobId& id);

  // Tasks.
  [[nodiscard]] TaskResultOf<TaskRow> insert(const NewTask& task);
  [[nodiscard]] TaskResultOf<TaskRow> get(const TaskId& id);
  [[nodiscard]] TaskResultOf<std::optional<TaskRow>> find(const TaskId& id);
  // Moves the task from `from` to `to` only while it is in `from`; result and error replace the stored ones.
  [[nodiscard]] TaskResultOf<TaskRow> transition(const TaskId& id, TaskState from, TaskState to,
                                                 const std::optional<TaskResult>& result,
                                                 const std::optional<std::string>& error);
  [[nodiscard]] TaskResultOf<std::vector<TaskRow>> list_for_job(const JobId& job);       // newest first
  [[nodiscard]] TaskResultOf<std::vector<TaskRow>> list_live_for_job(const JobId& job);  // newest first
  // Whether a task of the job serves this occurrence (through the occurrence index, whatever its state).
  [[nodiscard]] TaskResultOf<bool> occurrence_exists(const JobId& job, Instant at);
  [[nodiscard]] TaskResultOf<std::vector<TaskRow>> list_for_session(const common::SessionId& session);  // newest first
  [[nodiscard]] TaskResultOf<std::vector<TaskRow>> list_live();                                         // oldest first
  [[nodiscard]] TaskResultOf<std::vector<TaskRow>> list_live_for_workspace(const common::WorkspaceId& workspace);
  [[nodiscard]] TaskResultOf<std::vector<TaskRow>> list_finished_for_workspace(const common::WorkspaceId& workspace,
                                                                               std::uint32_t offset,
                                                                               std::uint32_t limit);
  [[nodiscard]] TaskResultOf<std::uint64_t> count_finished_for_workspace(const common::WorkspaceId& workspace);
  // Output objects of process results, in row order; a result that cannot be read fails the whole call.
  [[nodiscard]] TaskResultOf<std::vector<objects::ObjectId>> result_object_ids();
  [[nodiscard]] TaskResultOf<bool> references_object(const objects::ObjectId& id);

  // The engine process that runs a live task, so that a later start can tell a task whose runner died with
  // its engine from one that another engine on the same state still runs. Removed with the task.
  [[nodiscard]] TaskResultOf<void> set_owner(const TaskId& id, const common::ProcessIdentity& owner);
  [[nodiscard]] TaskResultOf<std::optional<common::ProcessIdentity>> owner_of(const TaskId& id);

 private:
  store::sqlite::Connection& conn_;
  const common::Clock& clock_;
};

}  // namespace vantro::task
