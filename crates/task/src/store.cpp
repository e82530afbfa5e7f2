#include "vantro/task/store.hpp"

#include <algorithm>

#include "vantro/common/clock.hpp"
#include "vantro/store/timestamp.hpp"
#include "vantro/telemetry/logging.hpp"
#include "vantro/common/utf8.hpp"

namespace vantro::task {

std::string TaskStoreError::message() const {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, Sqlite>) return v.error.message();
        if constexpr (std::is_same_v<V, Json>) return v.message;
        if constexpr (std::is_same_v<V, NotFound>) return "no such " + v.kind + ": " + v.id;
        if constexpr (std::is_same_v<V, Corrupt>) return "corrupt task row: " + v.message;
      },
      value);
}

namespace {

namespace sq = store::sqlite;

struct Failure {
  TaskStoreError error;
};
[[noreturn]] void raise(TaskStoreError e) { throw Failure{std::move(e)}; }
[[noreturn]] void corrupt(std::string message) { raise({TaskStoreError::Corrupt{std::move(message)}}); }

template <class T>
T must(sq::Result<T> r) {
  if (!r) raise({TaskStoreError::Sqlite{std::move(r.error())}});
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

template <class F>
auto guard(F&& body) -> std::expected<std::invoke_result_t<F>, TaskStoreError> {
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
      body();
      return {};
    } else {
      return body();
    }
  } catch (Failure& f) {
    return std::unexpected(std::move(f.error));
  }
}

constexpr std::string_view kJobColumns =
    "SELECT job_id, workspace_id, owner, title, executor, schedule, enabled, concurrency_policy,"
    " permission_policy, notification_session_id, created_at, updated_at FROM job ";
constexpr std::string_view kTaskColumns =
    "SELECT task_id, job_id, workspace_id, executor, permission_policy, notification_session_id, trigger,"
    " turn_scoped, state, attempt, scheduled_for, started_at, finished_at, result, error, created_at, updated_at"
    " FROM task ";
constexpr std::string_view kLive = "state IN ('queued', 'running', 'needs_input')";
constexpr std::string_view kFinished = "state IN ('succeeded', 'failed', 'cancelled', 'interrupted')";

class Query {
 public:
  Query(sq::Connection& conn, std::string_view sql) : stmt_(must(conn.prepare_cached(sql))) {}
  template <class T>
  Query& bind(const char* name, const T& value) {
    must(stmt_->bind(name, value));
    return *this;
  }
  Query& bind_flag(const char* name, bool v) { return bind(name, std::int64_t{v ? 1 : 0}); }
  Query& bind_time(const char* name, const std::optional<Instant>& t) {
    if (!t) return bind(name, nullptr);
    return bind(name, store::format_timestamp(*t));
  }
  template <class Id>
  Query& bind_id(const char* name, const std::optional<Id>& id) {
    if (!id) return bind(name, nullptr);
    return bind(name, id->to_string());
  }
  bool step() { return must(stmt_->step()); }
  std::int64_t execute() { return must(stmt_->execute()); }
  const sq::Statement& stmt() { return *stmt_; }

 private:
  sq::CachedStatement stmt_;
};

// Reads the current row by position; a stored value no valid row holds is a conversion failure of its column.
class Row {
 public:
  explicit Row(const sq::Statement& stmt) : s_(stmt) {}

  [[noreturn]] void conversion(int i, std::string_view detail) const {
    raise({TaskStoreError::Sqlite{sq::conversion_failure(i, s_.column_name(i), detail)}});
  }
  std::string text(int i) const { return std::string(must(s_.text(i))); }
  std::optional<std::string> opt_text(int i) const {
    auto v = must(s_.optional_text(i));
    if (!v) return std::nullopt;
    return std::string(*v);
  }
  bool flag(int i) const { return must(s_.int64(i)) != 0; }
  std::uint32_t u32(int i) const {
    auto v = must(s_.int64(i));
    if (v < 0 || v > 0xFFFFFFFFll) raise({TaskStoreError::Sqlite{sq::out_of_range(i, s_.column_name(i), v)}});
    return static_cast<std::uint32_t>(v);
  }
  template <class Id>
  Id id(int i) const {
    auto parsed = Id::from_str(must(s_.text(i)));
    if (!parsed) conversion(i, parsed.error().message());
    return *parsed;
  }
  template <class Id>
  std::optional<Id> opt_id(int i) const {
    if (s_.is_null(i)) return std::nullopt;
    return id<Id>(i);
  }
  Instant time(int i) const {
    auto raw = must(s_.text(i));
    auto t = store::parse_timestamp(raw);
    if (!t) conversion(i, "invalid timestamp \"" + std::string(raw) + "\"");
    return *t;
  }
  std::optional<Instant> opt_time(int i) const {
    if (s_.is_null(i)) return std::nullopt;
    return time(i);
  }
  template <class T>
  T json(int i, std::string_view label) const {
    auto parsed = from_json<T>(must(s_.text(i)));
    if (!parsed) conversion(i, corrupt_text(label, parsed.error()));
    return std::move(*parsed);
  }
  template <class E>
  E named(int i, std::string_view label, std::optional<E> (*parse)(std::string_view)) const {
    auto raw = must(s_.text(i));
    auto v = parse(raw);
    if (!v) conversion(i, corrupt_text(label, raw));
    return *v;
  }
  static std::string corrupt_text(std::string_view label, std::string_view detail) {
    return TaskStoreError{TaskStoreError::Corrupt{std::string(label) + ": " + std::string(detail)}}.message();
  }

 private:
  const sq::Statement& s_;
};

JobRow read_job(const Row& r) {
  return JobRow{
      .job_id = r.id<JobId>(0),
      .workspace_id = r.id<common::WorkspaceId>(1),
      .owner = r.json<JobOwner>(2, "owner"),
      .title = r.text(3),
      .executor = r.json<ExecutorSpec>(4, "executor"),
      .schedule = r.json<Schedule>(5, "schedule"),
      .enabled = r.flag(6),
      .concurrency_policy = r.named<ConcurrencyPolicy>(7, "concurrency_policy", parse_concurrency_policy),
      .permission_policy = r.named<PermissionPolicy>(8, "permission_policy", parse_permission_policy),
      .notification_session_id = r.opt_id<common::SessionId>(9),
      .created_at = r.time(10),
      .updated_at = r.time(11),
  };
}

TaskRow read_task(const Row& r) {
  std::optional<TaskResult> result;
  if (r.opt_text(13)) result = r.json<TaskResult>(13, "result");
  return TaskRow{
      .task_id = r.id<TaskId>(0),
      .job_id = r.opt_id<JobId>(1),
      .workspace_id = r.id<common::WorkspaceId>(2),
      .executor = r.json<ExecutorSpec>(3, "executor"),
      .permission_policy = r.named<PermissionPolicy>(4, "permission_policy", parse_permission_policy),
      .notification_session_id = r.opt_id<common::SessionId>(5),
      .trigger = r.json<TaskTrigger>(6, "trigger"),
      .turn_scoped = r.flag(7),
      .state = r.named<TaskState>(8, "task.state", parse_task_state),
      .attempt = r.u32(9),
      .scheduled_for = r.opt_time(10),
      .started_at = r.opt_time(11),
      .finished_at = r.opt_time(12),
      .result = std::move(result),
      .error = r.opt_text(14),
      .created_at = r.time(15),
      .updated_at = r.time(16),
  };
}

std::optional<JobRow> find_job_row(sq::Connection& conn, const JobId& id) {
  Query q(conn, std::string(kJobColumns) + "WHERE job_id = :job_id");
  q.bind(":job_id", id.to_string());
  if (!q.step()) return std::nullopt;
  return read_job(Row(q.stmt()));
}

JobRow get_job_row(sq::Connection& conn, const JobId& id) {
  auto row = find_job_row(conn, id);
  if (!row) raise({TaskStoreError::NotFound{"job", id.to_string()}});
  return std::move(*row);
}

std::optional<TaskRow> find_task_row(sq::Connection& conn, const TaskId& id) {
  Query q(conn, std::string(kTaskColumns) + "WHERE task_id = :task_id");
  q.bind(":task_id", id.to_string());
  if (!q.step()) return std::nullopt;
  return read_task(Row(q.stmt()));
}

TaskRow get_task_row(sq::Connection& conn, const TaskId& id) {
  auto row = find_task_row(conn, id);
  if (!row) raise({TaskStoreError::NotFound{"task", id.to_string()}});
  return std::move(*row);
}

// A row that does not read is logged and left out: one damaged row must not hide the others from a
// listing, the scheduler's pass or the start-up recovery. Failures of the query itself still fail the call.
template <class Read>
auto read_all(Query& q, Read read) {
  std::vector<decltype(read(std::declval<const Row&>()))> out;
  while (q.step()) {
    try {
      out.push_back(read(Row(q.stmt())));
    } catch (Failure& f) {
      const auto id = q.stmt().text(0);
      telemetry::log(telemetry::Level::warn, "vantro::task", "skipped an unreadable row: " + f.error.message(),
                     {{"id", id ? std::string(*id) : std::string("?")}});
    }
  }
  return out;
}

bool allowed_step(TaskState from, TaskState to) {
  using S = TaskState;
  switch (from) {
    case S::queued: return to == S::running || to == S::failed || to == S::cancelled || to == S::interrupted;
    case S::running:
      return to == S::needs_input || to == S::succeeded || to == S::failed || to == S::cancelled ||
             to == S::interrupted;
    case S::needs_input: return to == S::queued || to == S::cancelled || to == S::interrupted;
    default: return false;
  }
}

Instant now_of(const common::Clock& clock) { return Instant(clock.now()); }

}  // namespace

TaskResultOf<JobRow> TaskStore::insert_job(const NewJob& job) {
  return guard([&] {
    const std::string title(common::trim_unicode_white_space(job.title));
    if (title.empty()) corrupt("job title must not be empty");
    const auto id = JobId::generate();
    const auto now = store::format_timestamp(now_of(clock_));
    Query q(conn_,
            "INSERT INTO job (job_id, workspace_id, owner, title, executor, schedule, enabled, concurrency_policy,"
            " permission_policy, notification_session_id, created_at, updated_at) VALUES (:job_id, :workspace_id,"
            " :owner, :title, :executor, :schedule, :enabled, :concurrency_policy, :permission_policy,"
            " :notification_session_id, :created_at, :updated_at)");
    q.bind(":job_id", id.to_string())
        .bind(":workspace_id", job.workspace_id.to_string())
        .bind(":owner", to_json(job.owner))
        .bind(":title", title)
        .bind(":executor", to_json(job.executor))
        .bind(":schedule", to_json(job.schedule))
        .bind_flag(":enabled", job.enabled)
        .bind(":concurrency_policy", as_str(job.concurrency_policy))
        .bind(":permission_policy", as_str(job.permission_policy))
        .bind_id(":notification_session_id", job.notification_session_id)
        .bind(":created_at", now)
        .bind(":updated_at", now);
    q.execute();
    return get_job_row(conn_, id);
  });
}

TaskResultOf<JobRow> TaskStore::get_job(const JobId& id) {
  return guard([&] { return get_job_row(conn_, id); });
}

TaskResultOf<std::optional<JobRow>> TaskStore::find_job(const JobId& id) {
  return guard([&] { return find_job_row(conn_, id); });
}

TaskResultOf<std::vector<JobRow>> TaskStore::list_jobs(const common::WorkspaceId& workspace) {
  return guard([&] {
    Query q(conn_, std::string(kJobColumns) + "WHERE workspace_id = :workspace_id ORDER BY id DESC");
    q.bind(":workspace_id", workspace.to_string());
    return read_all(q, read_job);
  });
}

TaskResultOf<std::vector<JobRow>> TaskStore::list_enabled_jobs() {
  return guard([&] {
    Query q(conn_, std::string(kJobColumns) + "WHERE enabled = 1 ORDER BY id");
    return read_all(q, read_job);
  });
}

TaskResultOf<JobRow> TaskStore::set_job_enabled(const JobId& id, bool enabled) {
  return guard([&] {
    Query q(conn_, "UPDATE job SET enabled = :enabled, updated_at = :updated_at WHERE job_id = :job_id");
    q.bind_flag(":enabled", enabled)
        .bind(":updated_at", store::format_timestamp(now_of(clock_)))
        .bind(":job_id", id.to_string());
    if (q.execute() == 0) raise({TaskStoreError::NotFound{"job", id.to_string()}});
    return get_job_row(conn_, id);
  });
}

TaskResultOf<void> TaskStore::delete_job(const JobId& id) {
  return guard([&] {
    Query q(conn_, "DELETE FROM job WHERE job_id = :job_id");
    q.bind(":job_id", id.to_string());
    if (q.execute() == 0) raise({TaskStoreError::NotFound{"job", id.to_string()}});
  });
}

TaskResultOf<TaskRow> TaskStore::insert(const NewTask& task) {
  return guard([&] {
    if (task.attempt == 0) corrupt("task attempt must be at least one");
    const auto id = TaskId::generate();
    const auto now = store::format_timestamp(now_of(clock_));
    Query q(conn_,
            "INSERT INTO task (task_id, job_id, workspace_id, executor, permission_policy, notification_session_id,"
            " trigger, turn_scoped, state, attempt, scheduled_for, created_at, updated_at) VALUES (:task_id,"
            " :job_id, :workspace_id, :executor, :permission_policy, :notification_session_id, :trigger,"
            " :turn_scoped, 'queued', :attempt, :scheduled_for, :created_at, :updated_at)");
    q.bind(":task_id", id.to_string())
        .bind_id(":job_id", task.job_id)
        .bind(":workspace_id", task.workspace_id.to_string())
        .bind(":executor", to_json(task.executor))
        .bind(":permission_policy", as_str(task.permission_policy))
        .bind_id(":notification_session_id", task.notification_session_id)
        .bind(":trigger", to_json(task.trigger))
        .bind_flag(":turn_scoped", task.turn_scoped)
        .bind(":attempt", static_cast<std::int64_t>(task.attempt))
        .bind_time(":scheduled_for", task.scheduled_for)
        .bind(":created_at", now)
        .bind(":updated_at", now);
    q.execute();
    return get_task_row(conn_, id);
  });
}

TaskResultOf<TaskRow> TaskStore::get(const TaskId& id) {
  return guard([&] { return get_task_row(conn_, id); });
}

TaskResultOf<std::optional<TaskRow>> TaskStore::find(const TaskId& id) {
  return guard([&] { return find_task_row(conn_, id); });
}

TaskResultOf<TaskRow> TaskStore::transition(const TaskId& id, TaskState from, TaskState to,
                                            const std::optional<TaskResult>& result,
                                            const std::optional<std::string>& error) {
  return guard([&] {
    if (!allowed_step(from, to))
      corrupt("invalid task transition: " + std::string(as_str(from)) + " -> " + std::string(as_str(to)));
    if (to == TaskState::succeeded && !result) corrupt("succeeded task must have a result");
    const auto now = now_of(clock_);
    std::optional<Instant> started, finished;
    if (to == TaskState::running) started = now;
    if (is_terminal(to)) finished = now;
    std::optional<std::string> result_json;
    if (result) result_json = to_json(*result);
    Query q(conn_,
            "UPDATE task SET state = :to_state, started_at = COALESCE(started_at, :started_at),"
            " finished_at = :finished_at, result = :result, error = :error, updated_at = :updated_at"
            " WHERE task_id = :task_id AND state = :from_state");
    q.bind(":to_state", as_str(to))
        .bind_time(":started_at", started)
        .bind_time(":finished_at", finished)
        .bind(":result", result_json)
        .bind(":error", error)
        .bind(":updated_at", store::format_timestamp(now))
        .bind(":task_id", id.to_string())
        .bind(":from_state", as_str(from));
    if (q.execute() > 0) return get_task_row(conn_, id);
    auto current = find_task_row(conn_, id);
    if (!current) raise({TaskStoreError::NotFound{"task", id.to_string()}});
    corrupt("task " + id.to_string() + " is " + std::string(as_str(current->state)) + ", expected " +
            std::string(as_str(from)));
  });
}

TaskResultOf<std::vector<TaskRow>> TaskStore::list_for_job(const JobId& job) {
  return guard([&] {
    Query q(conn_, std::string(kTaskColumns) + "WHERE job_id = :job_id ORDER BY id DESC");
    q.bind(":job_id", job.to_string());
    return read_all(q, read_task);
  });
}

TaskResultOf<std::vector<TaskRow>> TaskStore::list_live_for_job(const JobId& job) {
  return guard([&] {
    Query q(conn_,
            std::string(kTaskColumns) + "WHERE job_id = :job_id AND " + std::string(kLive) + " ORDER BY id DESC");
    q.bind(":job_id", job.to_string());
    return read_all(q, read_task);
  });
}

TaskResultOf<std::vector<TaskRow>> TaskStore::list_for_session(const common::SessionId& session) {
  return guard([&] {
    Query q(conn_, std::string(kTaskColumns) + "WHERE notification_session_id = :session_id ORDER BY id DESC");
    q.bind(":session_id", session.to_string());
    return read_all(q, read_task);
  });
}

TaskResultOf<std::vector<TaskRow>> TaskStore::list_live() {
  return guard([&] {
    Query q(conn_, std::string(kTaskColumns) + "WHERE " + std::string(kLive) + " ORDER BY id");
    return read_all(q, read_task);
  });
}

TaskResultOf<std::vector<TaskRow>> TaskStore::list_live_for_workspace(const common::WorkspaceId& workspace) {
  return guard([&] {
    Query q(conn_, std::string(kTaskColumns) + "WHERE workspace_id = :workspace_id AND " + std::string(kLive) +
                       " ORDER BY id DESC");
    q.bind(":workspace_id", workspace.to_string());
    return read_all(q, read_task);
  });
}

TaskResultOf<std::vector<TaskRow>> TaskStore::list_finished_for_workspace(const common::WorkspaceId& workspace,
                                                                          std::uint32_t offset, std::uint32_t limit) {
  return guard([&] {
    Query q(conn_, std::string(kTaskColumns) + "WHERE workspace_id = :workspace_id AND " + std::string(kFinished) +
                       " ORDER BY id DESC LIMIT :limit OFFSET :offset");
    q.bind(":workspace_id", workspace.to_string())
        .bind(":limit", static_cast<std::int64_t>(limit))
        .bind(":offset", static_cast<std::int64_t>(offset));
    return read_all(q, read_task);
  });
}

TaskResultOf<std::uint64_t> TaskStore::count_finished_for_workspace(const common::WorkspaceId& workspace) {
  return guard([&] {
    Query q(conn_, "SELECT count(*) FROM task WHERE workspace_id = :workspace_id AND " + std::string(kFinished));
    q.bind(":workspace_id", workspace.to_string());
    q.step();
    return static_cast<std::uint64_t>(must(q.stmt().int64(0)));
  });
}

TaskResultOf<std::vector<objects::ObjectId>> TaskStore::result_object_ids() {
  return guard([&] {
    Query q(conn_, "SELECT result FROM task WHERE result IS NOT NULL");
    std::vector<objects::ObjectId> out;
    while (q.step()) {
      auto result = Row(q.stmt()).json<TaskResult>(0, "task.result");
      if (const auto* p = std::get_if<ProcessResult>(&result); p && p->output_object_id)
        out.push_back(*p->output_object_id);
    }
    return out;
  });
}

TaskResultOf<bool> TaskStore::references_object(const objects::ObjectId& id) {
  auto ids = result_object_ids();
  if (!ids) return std::unexpected(std::move(ids.error()));
  return std::find(ids->begin(), ids->end(), id) != ids->end();
}

TaskResultOf<bool> TaskStore::occurrence_exists(const JobId& job, Instant at) {
  return guard([&] {
    Query q(conn_, "SELECT 1 FROM task WHERE job_id = :job_id AND scheduled_for = :at");
    q.bind(":job_id", job.to_string()).bind_time(":at", at);
    return q.step();
  });
}

TaskResultOf<void> TaskStore::set_owner(const TaskId& id, const common::ProcessIdentity& owner) {
  return guard([&] {
    Query q(conn_,
            "INSERT INTO task_owner (task_id, host, pid, start_ticks) VALUES (:task_id, :host, :pid, :start_ticks)"
            " ON CONFLICT (task_id) DO UPDATE SET host = excluded.host, pid = excluded.pid,"
            " start_ticks = excluded.start_ticks");
    q.bind(":task_id", id.to_string())
        .bind(":host", owner.host)
        .bind(":pid", static_cast<std::int64_t>(owner.pid))
        .bind(":start_ticks", static_cast<std::int64_t>(owner.start_ticks));
    q.execute();
  });
}

TaskResultOf<std::optional<common::ProcessIdentity>> TaskStore::owner_of(const TaskId& id) {
  return guard([&]() -> std::optional<common::ProcessIdentity> {
    Query q(conn_, "SELECT host, pid, start_ticks FROM task_owner WHERE task_id = :task_id");
    q.bind(":task_id", id.to_string());
    if (!q.step()) return std::nullopt;
    const Row r(q.stmt());
    return common::ProcessIdentity{r.text(0), static_cast<pid_t>(must(q.stmt().int64(1))),
                                   static_cast<std::uint64_t>(must(q.stmt().int64(2)))};
  });
}

}  // namespace vantro::task
