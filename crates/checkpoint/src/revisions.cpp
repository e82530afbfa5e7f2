#include "api_errors.hpp"
#include "vantro/checkpoint/api.hpp"
#include "vantro/checkpoint/router.hpp"
#include "vantro/state/state_db.hpp"

namespace vantro::checkpoint::api {
namespace {

using Service = std::shared_ptr<CheckpointService>;

// The checkpoint service of the folder the session works in: its own execution folder (a worktree)
// when it has one, else the workspace's root.
Reply<Service> resolve_session(const state::StateDb& db, CheckpointRouter& router, const common::SessionId& id) {
  auto session = db.session_find(id);
  if (!session) return std::unexpected(detail::from_store(session.error()));
  if (!*session) return std::unexpected(detail::resource_not_found("session " + id.to_string()));
  auto workspace = db.workspace_find((*session)->workspace_id);
  if (!workspace) return std::unexpected(detail::from_store(workspace.error()));
  if (!*workspace)
    return std::unexpected(detail::resource_not_found("workspace " + (*session)->workspace_id.to_string()));
  const std::string folder = (*session)->exec_cwd.value_or((*workspace)->path);
  auto service = router.service_for((*session)->workspace_id, folder);
  if (!service) return std::unexpected(detail::engine_invalid_argument(service.error()));
  return std::move(*service);
}

Reply<void> ensure_idle(const state::StateDb& db, const common::SessionId& session) {
  auto lock = db.session_lock_get(session);
  if (!lock) return std::unexpected(detail::from_store(lock.error()));
  if (*lock)
    return std::unexpected(detail::session_busy(session.to_string() + "（turn " + (*lock)->turn_id.to_string() + "）"));
  return {};
}

// How the turn changed a file, from the entries before and after it.
ChangedFile changed_file(const std::string& path, const TurnFileState& state) {
  ChangedFile file{.path = path, .uncertain = state.changed_since};
  if (!state.before) {
    file.change = ChangeKind::added;
  } else if (!state.after) {
    file.change = ChangeKind::removed;
  } else if (state.before->first == state.after->first && state.before->second != state.after->second) {
    file.change = ChangeKind::mode_changed;
  } else {
    file.change = ChangeKind::modified;
  }
  return file;
}

}  // namespace

Reply<TurnChanges> RevisionService::turn_changes(const common::SessionId& session, const common::TurnId& turn) {
  auto service = resolve_session(*db_, *router_, session);
  if (!service) return std::unexpected(service.error());
  TurnChanges reply{.turn_id = turn};
  auto states = (*service)->own_turn_file_states(session, turn);
  if (!states && !states.error().is<CheckpointError::NotFound>())
    return std::unexpected(revision_error_to_api(states.error()));
  if (states)
    for (const auto& [path, state] : *states) reply.files.push_back(changed_file(path, state));
  auto end = db_->turn_end_revision(turn);
  if (!end) return std::unexpected(detail::from_store(end.error()));
  reply.settled = end->has_value();
  return reply;
}

Reply<FileDiff> RevisionService::turn_diff(const TurnDiffReq& req) {
  auto service = resolve_session(*db_, *router_, req.session_id);
  if (!service) return std::unexpected(service.error());
  auto d = (*service)->turn_diff(req.session_id, req.turn_id, req.path);
  if (!d) return std::unexpected(revision_error_to_api(d.error()));
  return FileDiff{req.path, std::move(*d)};
}

Reply<UndoStateView> RevisionService::undo_state(const common::SessionId& session) {
  auto service = resolve_session(*db_, *router_, session);
  if (!service) return std::unexpected(service.error());
  auto state = (*service)->undo_state(session);
  if (!state) return std::unexpected(revision_error_to_api(state.error()));
  return UndoStateView{state->undoable_turn, state->can_redo, std::move(state->undone_turns)};
}

Reply<RestoreResult> RevisionService::undo(const UndoReq& req) {
  if (auto r = ensure_idle(*db_, req.session_id); !r) return std::unexpected(r.error());
  auto service = resolve_session(*db_, *router_, req.session_id);
  if (!service) return std::unexpected(service.error());
  auto outcome = (*service)->undo(req.session_id, req.turn_id, req.delete_added, req.force);
  if (!outcome) return std::unexpected(revision_error_to_api(outcome.error()));
  return RestoreResult::from_outcome(std::move(*outcome));
}

Reply<RestoreResult> RevisionService::redo(const common::SessionId& session, const RedoReq& req) {
  if (auto r = ensure_idle(*db_, session); !r) return std::unexpected(r.error());
  auto service = resolve_session(*db_, *router_, session);
  if (!service) return std::unexpected(service.error());
  auto outcome = (*service)->redo(session, req.delete_added, req.force);
  if (!outcome) return std::unexpected(revision_error_to_api(outcome.error()));
  return RestoreResult::from_outcome(std::move(*outcome));
}

Reply<RestoreResult> RevisionService::revert_file(const RevertFileReq& req) {
  if (auto r = ensure_idle(*db_, req.session_id); !r) return std::unexpected(r.error());
  auto service = resolve_session(*db_, *router_, req.session_id);
  if (!service) return std::unexpected(service.error());
  auto outcome = (*service)->revert_file(req.session_id, req.turn_id, req.path, req.force);
  if (!outcome) return std::unexpected(revision_error_to_api(outcome.error()));
  return RestoreResult::from_outcome(std::move(outcome->restore));
}

}  // namespace vantro::checkpoint::api
