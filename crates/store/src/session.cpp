#include "vantro/store/session.hpp"

#include "detail.hpp"
#include "vantro/common/clock.hpp"

namespace vantro::store {

using namespace detail;
using common::SessionId;
using common::WorkspaceId;

namespace {

constexpr const char* kSelectSession =
    "SELECT session_id, workspace_id, kind, exec_cwd, agent, agent_paths, parent_session_id, root_session_id,"
    " title, title_source, model_ref, created_at, updated_at, archived_at FROM session";

std::vector<std::string> split_paths(std::string_view joined) {
  std::vector<std::string> names;
  std::size_t start = 0;
  for (;;) {
    auto slash = joined.find('/', start);
    names.emplace_back(joined.substr(start, slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return names;
}

std::string join_paths(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) {
    if (!out.empty()) out += '/';
    out += n;
  }
  return out;
}

SessionRow read_session_row(const Row& r) {
  SessionRow row{
      .session_id = r.id<SessionId>("session_id"),
      .workspace_id = r.id<WorkspaceId>("workspace_id"),
      .kind = r.enum_at<SessionKind>(r.index("kind"), "SessionKind", kSessionKindTexts),
      .exec_cwd = r.opt_text("exec_cwd"),
      .agent = r.text("agent"),
      .agent_paths = split_paths(r.text("agent_paths")),
      .parent_session_id = r.opt_id<SessionId>("parent_session_id"),
      .root_session_id = r.id<SessionId>("root_session_id"),
      .title = r.opt_text("title"),
      .title_source = std::nullopt,
      .model_ref = r.opt_text("model_ref"),
      .created_at = r.time("created_at"),
      .updated_at = r.time("updated_at"),
      .archived_at = r.opt_time("archived_at"),
  };
  int ts = r.index("title_source");
  if (!r.stmt().is_null(ts)) row.title_source = r.enum_at<TitleSource>(ts, "TitleSource", kTitleSourceTexts);
  return row;
}

std::optional<SessionRow> find_session(sqlite::Connection& conn, const SessionId& id) {
  Query q(conn, std::string(kSelectSession) + " WHERE session_id = :session_id");
  q.bind(":session_id", id.to_string());
  if (!q.step()) return std::nullopt;
  return read_session_row(Row(q.stmt()));
}

bool may_replace(std::optional<TitleSource> current, TitleSource incoming) {
  if (!current || *current == TitleSource::draft) return true;
  return incoming == TitleSource::user;
}

}  // namespace

std::expected<std::optional<SessionRow>, StoreError> SessionStore::get(const SessionId& id) {
  return guard([&] { return find_session(conn_, id); });
}

std::expected<std::optional<std::string>, StoreError> SessionStore::exec_cwd(const SessionId& id) {
  return guard([&] {
    Query q(conn_, "SELECT exec_cwd FROM session WHERE session_id = :session_id");
    q.bind(":session_id", id.to_string());
    if (!q.step()) raise(StoreError::no_such_session(id));
    return Row(q.stmt()).opt_text(0);
  });
}

std::expected<std::vector<SessionRow>, StoreError> SessionStore::list(const SessionFilter& filter) {
  return guard([&] {
    Query q(conn_, std::string(kSelectSession) +
                       " WHERE workspace_id = :workspace_id"
                       " AND (:include_sub_agents OR parent_session_id IS NULL)"
                       " AND (:include_task_sessions OR kind = 'chat')"
                       " AND (:include_archived OR archived_at IS NULL)"
                       " ORDER BY updated_at DESC");
    q.bind(":workspace_id", filter.workspace_id.to_string())
        .bind_flag(":include_sub_agents", filter.include_sub_agents)
        .bind_flag(":include_task_sessions", filter.include_task_sessions)
        .bind_flag(":include_archived", filter.include_archived);
    std::vector<SessionRow> out;
    while (q.step()) out.push_back(read_session_row(Row(q.stmt())));
    return out;
  });
}

std::expected<SessionRow, StoreError> SessionStore::create(const NewSession& session) {
  return guard([&] {
    const auto id = SessionId::generate();
    const Timestamp now = clock_.now();
    const std::string agent = session.agent.value_or("main");
    auto tx = must(sqlite::Transaction::begin_unless_open(conn_));
    WorkspaceId workspace = session.workspace_id;
    SessionKind kind = session.kind;
    SessionId root = id;
    std::vector<std::string> paths;
    if (session.parent_session_id) {
      auto parent = find_session(conn_, *session.parent_session_id);
      if (!parent) raise(StoreError::no_such_session(*session.parent_session_id));
      workspace = parent->workspace_id;
      kind = parent->kind;
      root = parent->root_session_id;
      paths = parent->agent_paths;
    }
    paths.push_back(agent);
    Query q(conn_,
            "INSERT INTO session (session_id, workspace_id, kind, exec_cwd, agent, agent_paths, parent_session_id,"
            " root_session_id, model_ref, created_at, updated_at) VALUES (:session_id, :workspace_id, :kind,"
            " :exec_cwd, :agent, :agent_paths, :parent_session_id, :root_session_id, :model_ref, :ts, :ts)");
    std::optional<std::string> parent_text;
    if (session.parent_session_id) parent_text = session.parent_session_id->to_string();
    q.bind(":session_id", id.to_string())
        .bind(":workspace_id", workspace.to_string())
        .bind(":kind", kSessionKindTexts[static_cast<std::size_t>(kind)])
        .bind(":exec_cwd", session.exec_cwd)
        .bind(":agent", agent)
        .bind(":agent_paths", join_paths(paths))
        .bind(":parent_session_id", parent_text)
        .bind(":root_session_id", root.to_string())
        .bind(":model_ref", session.model_ref)
        .bind_time(":ts", now);
    q.execute();
    auto row = find_session(conn_, id);
    if (!row) raise(StoreError::no_such_session(id));
    must(tx.commit());
    return std::move(*row);
  });
}

std::expected<bool, StoreError> SessionStore::set_title(const SessionId& id, std::string_view title,
                                                        TitleSource source) {
  return guard([&] {
    // Read and write under the write lock, so another process cannot slip a title in between.
    auto tx = must(sqlite::Transaction::begin_unless_open(conn_));
    auto row = find_session(conn_, id);
    if (!row) raise(StoreError::no_such_session(id));
    if (!may_replace(row->title_source, source)) return false;
    Query q(conn_,
            "UPDATE session SET title = :title, title_source = :source, updated_at = :ts"
            " WHERE session_id = :session_id");
    q.bind(":title", title)
        .bind(":source", kTitleSourceTexts[static_cast<std::size_t>(source)])
        .bind_time(":ts", clock_.now())
        .bind(":session_id", id.to_string());
    q.execute();
    must(tx.commit());
    return true;
  });
}

std::expected<void, StoreError> SessionStore::clear_title(const SessionId& id) {
  return guard([&] {
    Query q(conn_,
            "UPDATE session SET title = NULL, title_source = NULL, updated_at = :ts WHERE session_id = :session_id");
    q.bind_time(":ts", clock_.now()).bind(":session_id", id.to_string());
    q.execute();
  });
}

std::expected<void, StoreError> SessionStore::set_exec_cwd(const SessionId& id, const std::optional<std::string>& cwd) {
  return guard([&] {
    Query q(conn_, "UPDATE session SET exec_cwd = :value, updated_at = :ts WHERE session_id = :session_id");
    q.bind(":value", cwd).bind_time(":ts", clock_.now()).bind(":session_id", id.to_string());
    if (q.execute() == 0) raise(StoreError::no_such_session(id));
  });
}

std::expected<void, StoreError> SessionStore::set_model_ref(const SessionId& id,
                                                            std::optional<std::string_view> model_ref) {
  return guard([&] {
    Query q(conn_, "UPDATE session SET model_ref = :value, updated_at = :ts WHERE session_id = :session_id");
    q.bind(":value", model_ref).bind_time(":ts", clock_.now()).bind(":session_id", id.to_string());
    if (q.execute() == 0) raise(StoreError::no_such_session(id));
  });
}

std::expected<void, StoreError> SessionStore::remove(const SessionId& id) {
  return guard([&] {
    // One statement over the whole sub-agent tree: nothing of it can stay orphaned.
    Query q(conn_,
            "WITH RECURSIVE tree(session_id) AS (SELECT :session_id"
            " UNION SELECT s.session_id FROM session s JOIN tree t ON s.parent_session_id = t.session_id)"
            " DELETE FROM session WHERE session_id IN (SELECT session_id FROM tree)");
    q.bind(":session_id", id.to_string());
    q.execute();
  });
}

std::expected<bool, StoreError> SessionStore::remove_unless_locked(const SessionId& id) {
  auto held = guard([&] {
    auto tx = must(sqlite::Transaction::begin_unless_open(conn_));
    // A sub-agent session is written by its root's turn, so the whole tree counts.
    Query q(conn_,
            "SELECT COUNT(*) FROM session_locks WHERE session_id = :session_id OR session_id IN"
            " (SELECT session_id FROM session WHERE root_session_id ="
            " (SELECT root_session_id FROM session WHERE session_id = :session_id))");
    q.bind(":session_id", id.to_string());
    q.step();
    if (Row(q.stmt()).i64(0) > 0) return true;
    must(remove(id));
    must(tx.commit());
    return false;
  });
  if (!held) return std::unexpected(std::move(held.error()));
  return !*held;
}

}  // namespace vantro::store
