#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <system_error>

#include "beneath.hpp"
#include "store_calls.hpp"
#include "vantro/checkpoint/service.hpp"
#include "vantro/common/paths.hpp"
#include "vantro/telemetry/logging.hpp"

namespace vantro::checkpoint {
using detail::revisions;
using objects::ObjectId;
using objects::TreeEntryKind;

namespace {

constexpr std::string_view kRestoreLogTarget = "vantro_checkpoint::service";

// Only a relative path of plain names inside the folder; Windows roots and drives are refused too,
// since a path text may come from another platform's client.
bool guard_accepts(std::string_view path) { return common::plain_relative_parts(path).has_value(); }

}  // namespace

bool CheckpointService::keep_uncaptured(const std::string& path, bool captured, RestoreResult& result) {
  // The pre_restore snapshot left this file out (the rules exclude it, it grew past the size limit,
  // it is unreadable): overwriting it would lose what the user had with no way back.
  if (captured || !detail::entry_beneath(folder_, path)) return false;
  telemetry::log(telemetry::Level::warn, kRestoreLogTarget, fmt::format("{} 不在回滚前的快照里，保留原样", path));
  result.kept.push_back(path);
  return true;
}

std::expected<SnapshotOutcome, CheckpointError> CheckpointService::restore_snapshot(store::Trigger trigger,
                                                                                    std::optional<std::string> label) {
  SnapshotRequest request{.record = true, .trigger = trigger, .past_budget = true};
  return snapshot(request.with_label(std::move(label)));
}

std::expected<void, CheckpointError> CheckpointService::write_entry(const std::string& path, const ObjectId& id,
                                                                    TreeEntryKind kind) {
  std::string content;
  {
    std::lock_guard lock(mutex_);
    auto blob = walker_->store().read_blob(id);
    if (!blob) return std::unexpected(CheckpointError::object(blob.error()));
    content = std::move(*blob);
  }
  if (auto w = detail::write_beneath(folder_, path, content, kind); !w)
    return std::unexpected(CheckpointError::io(w.error().err, w.error().path));
  return {};
}

void CheckpointService::remove_extra(const std::string& path, bool delete_added, RestoreResult& result) {
  if (!delete_added) {
    result.kept.push_back(path);
    return;
  }
  detail::FsFailure failure;
  switch (detail::remove_beneath(folder_, path, failure)) {
    case detail::Removal::removed:
    case detail::Removal::absent: result.deleted.push_back(path); return;
    case detail::Removal::failed: break;
  }
  telemetry::log(
      telemetry::Level::warn, kRestoreLogTarget,
      fmt::format("删不掉 {}：{}", failure.path, std::error_code(failure.err, std::generic_category()).message()));
  result.delete_failed.push_back(path);
}

std::expected<RestoreResult, CheckpointError> CheckpointService::restore(const common::CheckpointId& id,
                                                                         bool delete_added) {
  std::lock_guard writing(*writing_);
  auto row = load_checkpoint(id);
  if (!row) return std::unexpected(row.error());
  RestoreResult result;
  auto before = restore_snapshot(store::Trigger::pre_restore, std::nullopt);
  if (!before) return std::unexpected(before.error());
  if (before->checkpoint) result.before_checkpoint_id = before->checkpoint->checkpoint_id;

  FlatTree target, live;
  {
    std::lock_guard lock(mutex_);
    if (auto r = flatten_tree(walker_->store(), row->tree_hash, "", target); !r)
      return std::unexpected(CheckpointError::object(r.error()));
  }
  // The pre_restore snapshot has just walked the folder: its tree is the live tree.
  {
    std::lock_guard lock(mutex_);
    if (auto r = flatten_tree(walker_->store(), before->tree, "", live); !r)
      return std::unexpected(CheckpointError::object(r.error()));
  }
  std::set<std::string> cleared;
  for (const auto& [path, entry] : target) {
    auto it = live.find(path);
    if (it != live.end() && it->second == entry) continue;
    if (keep_uncaptured(path, it != live.end(), result)) continue;
    clear_way(path, live, cleared, result);
    if (auto w = write_entry(path, entry.first, entry.second); !w) return std::unexpected(w.error());
    result.written.push_back(path);
  }
  for (const auto& [path, entry] : live)
    if (!target.contains(path) && !cleared.contains(path)) remove_extra(path, delete_added, result);

  auto after = restore_snapshot(store::Trigger::restore, "回滚完成");
  if (!after) return std::unexpected(after.error());
  if (after->checkpoint) result.after_checkpoint_id = after->checkpoint->checkpoint_id;
  return result;
}

std::expected<RestoreResult, CheckpointError> CheckpointService::restore_file(const common::CheckpointId& id,
                                                                              const std::string& path) {
  if (!guard_accepts(path))
    return std::unexpected(CheckpointError::invalid(fmt::format("检查点路径必须是工作区内的相对路径：{}", path)));
  std::lock_guard writing(*writing_);
  auto row = load_checkpoint(id);
  if (!row) return std::unexpected(row.error());
  auto stored = lookup(row->tree_hash, path);
  if (!stored) return std::unexpected(stored.error());
  auto live = live_tree();
  if (!live) return std::unexpected(live.error());
  auto current = lookup(*live, path);
  if (!current) return std::unexpected(current.error());
  if (!*stored && !*current)
    return std::unexpected(CheckpointError::invalid(fmt::format("{} 在这个检查点和当前工作区里都不存在", path)));

  RestoreResult result;
  auto before = restore_snapshot(store::Trigger::pre_restore, std::nullopt);
  if (!before) return std::unexpected(before.error());
  if (before->checkpoint) result.before_checkpoint_id = before->checkpoint->checkpoint_id;
  if (*stored) {
    if (!keep_uncaptured(path, current->has_value(), result)) {
      auto in_way = entries_in_the_way(before->tree, {path});
      if (!in_way) return std::unexpected(in_way.error());
      std::set<std::string> cleared;
      clear_way(path, *in_way, cleared, result);
      if (auto w = write_entry(path, (*stored)->id, (*stored)->kind); !w) return std::unexpected(w.error());
      result.written.push_back(path);
    }
  } else {
    remove_extra(path, /*delete_added=*/true, result);
  }
  auto after = restore_snapshot(store::Trigger::restore, fmt::format("恢复文件：{}", path));
  if (!after) return std::unexpected(after.error());
  if (after->checkpoint) result.after_checkpoint_id = after->checkpoint->checkpoint_id;
  return result;
}

std::expected<RestoreResult, CheckpointError> CheckpointService::apply_turn_states(const TurnStates& states, Side side,
                                                                                   bool delete_added, bool force) {
  if (!force) {
    std::vector<std::string> changed;
    for (const auto& [path, state] : states)
      if (state.changed_since) changed.push_back(path);
    if (!changed.empty()) return std::unexpected(CheckpointError{CheckpointError::FilesChanged{std::move(changed)}});
  }
  RestoreResult result;
  auto before = restore_snapshot(store::Trigger::pre_restore, std::nullopt);
  if (!before) return std::unexpected(before.error());
  if (before->checkpoint) result.before_checkpoint_id = before->checkpoint->checkpoint_id;
  std::vector<std::string> writes;
  for (const auto& [path, state] : states)
    if (side == Side::before ? state.before : state.after) writes.push_back(path);
  auto in_way = entries_in_the_way(before->tree, writes);
  if (!in_way) return std::unexpected(in_way.error());
  // Writes first: what stands in the way of one goes with it, and is not removed (or kept) again below.
  std::set<std::string> cleared;
  for (const auto& path : writes) {
    const auto& chosen = side == Side::before ? states.at(path).before : states.at(path).after;
    auto live = lookup(before->tree, path);
    if (!live) return std::unexpected(live.error());
    if (keep_uncaptured(path, live->has_value(), result)) continue;
    clear_way(path, *in_way, cleared, result);
    if (auto w = write_entry(path, chosen->first, chosen->second); !w) return std::unexpected(w.error());
    result.written.push_back(path);
  }
  for (const auto& [path, state] : states)
    if (!(side == Side::before ? state.before : state.after) && !cleared.contains(path))
      remove_extra(path, delete_added, result);
  return result;
}

std::expected<TurnStates, CheckpointError> CheckpointService::own_turn_file_states(const common::SessionId& session,
                                                                                   const common::TurnId& turn) {
  if (auto held = store_held(); !held) return std::unexpected(held.error());
  auto list = revisions(*db_, [&](store::RevisionStore& s) { return s.list_turn(turn); });
  if (!list) return std::unexpected(list.error());
  for (const auto& row : *list) {
    if (row.session_id != session && row.root_session_id != session)
      return std::unexpected(CheckpointError::invalid(fmt::format(
          "turn {} 属于另一个会话，不是会话 {} 的，不能在这里撤销或恢复", turn.to_string(), session.to_string())));
    if (row.target_dir != folder_)
      return std::unexpected(CheckpointError::invalid(
          fmt::format("turn {} 改的是 {}，不是 {}，不能在这里撤销或恢复", turn.to_string(), row.target_dir, folder_)));
  }
  return turn_file_states(turn);
}

std::expected<RestoreResult, CheckpointError> CheckpointService::undo(const common::SessionId& session,
                                                                      const common::TurnId& turn, bool delete_added,
                                                                      bool force) {
  std::lock_guard writing(*writing_);
  auto states = own_turn_file_states(session, turn);
  if (!states) return std::unexpected(states.error());
  auto newest = revisions(*db_, [&](store::RevisionStore& s) { return s.latest(session); });
  if (!newest) return std::unexpected(newest.error());
  auto result = apply_turn_states(*states, Side::before, delete_added, force);
  if (!result) return std::unexpected(result.error());
  auto after = restore_snapshot(store::Trigger::restore, "撤销");
  if (!after) return std::unexpected(after.error());
  if (after->checkpoint) result->after_checkpoint_id = after->checkpoint->checkpoint_id;
  std::optional<common::RevisionId> from;
  if (*newest) from = (*newest)->revision_id;
  auto revision = append_revision(session, turn, after->tree, store::RevisionKind::undo, from);
  if (!revision) return std::unexpected(revision.error());
  return result;
}

std::expected<RestoreResult, CheckpointError> CheckpointService::redo(const common::SessionId& session,
                                                                      bool delete_added, bool force) {
  std::lock_guard writing(*writing_);
  if (auto held = store_held(); !held) return std::unexpected(held.error());
  auto all = revisions(*db_, [&](store::RevisionStore& s) { return s.list(session); });
  if (!all) return std::unexpected(all.error());
  if (all->empty())
    return std::unexpected(CheckpointError::not_found(fmt::format("session {} 没有 revision", session.to_string())));
  const bool ever_undone = std::any_of(all->begin(), all->end(), [](const store::RevisionRow& r) {
    return r.kind == store::RevisionKind::undo || r.kind == store::RevisionKind::redo;
  });
  if (!ever_undone) return std::unexpected(CheckpointError::invalid("还没有撤销过，没有可重做的东西"));
  // Any revision other than an undo or redo after the undo is new work: redoing over it would
  // silently bring back files the new work replaced, so such an undo is no longer redoable.
  auto target = revisions(*db_, [&](store::RevisionStore& s) { return s.redo_target(session); });
  if (!target) return std::unexpected(target.error());
  if (!*target) return std::unexpected(CheckpointError::invalid("最后一步不是撤销，没有可重做的东西"));
  const store::RevisionRow& undo_row = **target;
  if (!undo_row.turn_id) return std::unexpected(CheckpointError::invalid("撤销记录没有指向任何 turn，无法重做"));

  auto states = turn_file_states(*undo_row.turn_id);
  if (!states) return std::unexpected(states.error());
  auto result = apply_turn_states(*states, Side::after, delete_added, force);
  if (!result) return std::unexpected(result.error());
  auto after = restore_snapshot(store::Trigger::restore, "重做");
  if (!after) return std::unexpected(after.error());
  if (after->checkpoint) result->after_checkpoint_id = after->checkpoint->checkpoint_id;
  auto revision =
      append_revision(session, *undo_row.turn_id, after->tree, store::RevisionKind::redo, undo_row.revision_id);
  if (!revision) return std::unexpected(revision.error());
  return result;
}

std::expected<FileRevertResult, CheckpointError> CheckpointService::revert_file(const common::SessionId& session,
                                                                                const common::TurnId& turn,
                                                                                const std::string& path, bool force) {
  std::lock_guard writing(*writing_);
  auto states = own_turn_file_states(session, turn);
  if (!states) return std::unexpected(states.error());
  auto it = states->find(path);
  if (it == states->end())
    return std::unexpected(
        CheckpointError::invalid(fmt::format("turn {} 没有改过 {}，没什么可恢复的", turn.to_string(), path)));
  const bool existed_before = it->second.before.has_value();
  TurnStates one{{it->first, it->second}};
  auto result = apply_turn_states(one, Side::before, /*delete_added=*/true, force);
  if (!result) return std::unexpected(result.error());
  auto after = restore_snapshot(store::Trigger::restore, "恢复单个文件");
  if (!after) return std::unexpected(after.error());
  if (after->checkpoint) result->after_checkpoint_id = after->checkpoint->checkpoint_id;
  auto revision = append_revision(session, turn, after->tree, store::RevisionKind::file_revert, std::nullopt);
  if (!revision) return std::unexpected(revision.error());
  return FileRevertResult{path, std::move(*revision), std::move(*result), existed_before};
}

std::expected<UndoState, CheckpointError> CheckpointService::undo_state(const common::SessionId& session) {
  if (auto held = store_held(); !held) return std::unexpected(held.error());
  auto all = revisions(*db_, [&](store::RevisionStore& s) { return s.list(session); });
  if (!all) return std::unexpected(all.error());
  UndoState state;
  if (all->empty()) return state;
  std::map<common::TurnId, store::RevisionKind> last;
  for (const auto& r : *all)
    if ((r.kind == store::RevisionKind::undo || r.kind == store::RevisionKind::redo) && r.turn_id)
      last[*r.turn_id] = r.kind;
  for (const auto& r : *all) {
    if (r.kind != store::RevisionKind::turn_start || !r.turn_id) continue;
    auto it = last.find(*r.turn_id);
    if (it != last.end() && it->second == store::RevisionKind::undo) state.undone_turns.push_back(*r.turn_id);
  }
  for (auto r = all->rbegin(); r != all->rend(); ++r) {
    if (r->kind != store::RevisionKind::turn_start || !r->turn_id) continue;
    auto it = last.find(*r->turn_id);
    if (it == last.end() || it->second == store::RevisionKind::redo) {
      state.undoable_turn = r->turn_id;
      break;
    }
  }
  auto target = revisions(*db_, [&](store::RevisionStore& s) { return s.redo_target(session); });
  if (!target) return std::unexpected(target.error());
  state.can_redo = target->has_value();
  return state;
}

}  // namespace vantro::checkpoint
