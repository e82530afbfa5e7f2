#include <fmt/format.h>

#include "store_calls.hpp"
#include "vantro/checkpoint/service.hpp"

namespace vantro::checkpoint {
using detail::checkpoints;
using detail::revisions;
using objects::ObjectId;
using objects::TreeEntry;

namespace {

TreeSide side_of(const std::optional<TreeEntry>& e) {
  if (!e || e->kind == objects::TreeEntryKind::Tree) return std::nullopt;
  return std::pair{e->id, e->kind};
}

std::optional<ObjectId> id_of(const TreeSide& side) {
  if (!side) return std::nullopt;
  return side->first;
}

}  // namespace

std::expected<ObjectId, CheckpointError> CheckpointService::live_tree() {
  std::lock_guard lock(mutex_);
  auto w = walker_->walk(no_progress(), never_cancel());
  if (!w) return std::unexpected(w.error());
  return std::move(w->tree);
}

std::expected<std::optional<TreeEntry>, CheckpointError> CheckpointService::lookup(const ObjectId& tree,
                                                                                   const std::string& path) {
  std::lock_guard lock(mutex_);
  auto e = walker_->store().entry_at_path(tree, path);
  if (!e) return std::unexpected(CheckpointError::object(e.error()));
  // A directory counts as absent.
  if (*e && (*e)->kind == objects::TreeEntryKind::Tree) return std::nullopt;
  return std::move(*e);
}

std::expected<store::CheckpointRow, CheckpointError> CheckpointService::load_checkpoint(
    const common::CheckpointId& id) {
  auto row = checkpoints(*db_, [&](store::CheckpointStore& s) { return s.get(id); });
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(CheckpointError::not_found(id.to_string()));
  if ((*row)->target_dir != folder_)
    return std::unexpected(
        CheckpointError::invalid(fmt::format("检查点属于 {}，不是 {}", (*row)->target_dir, folder_)));
  return std::move(**row);
}

std::expected<std::pair<store::CheckpointRow, store::CheckpointRow>, CheckpointError> CheckpointService::load_pair(
    const common::CheckpointId& previous, const common::CheckpointId& id) {
  using Pair = std::pair<std::optional<store::CheckpointRow>, std::optional<store::CheckpointRow>>;
  auto rows = checkpoints(*db_, [&](store::CheckpointStore& s) -> std::expected<Pair, store::StoreError> {
    auto a = s.get(previous);
    if (!a) return std::unexpected(a.error());
    auto b = s.get(id);
    if (!b) return std::unexpected(b.error());
    return Pair{std::move(*a), std::move(*b)};
  });
  if (!rows) return std::unexpected(rows.error());
  if (!rows->first) return std::unexpected(CheckpointError::not_found(previous.to_string()));
  if (!rows->second) return std::unexpected(CheckpointError::not_found(id.to_string()));
  return std::pair{std::move(*rows->first), std::move(*rows->second)};
}

std::expected<std::vector<TreeChange>, CheckpointError> CheckpointService::changes(const common::CheckpointId& id) {
  auto row = checkpoints(*db_, [&](store::CheckpointStore& s) { return s.get(id); });
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(CheckpointError::not_found(id.to_string()));
  auto live = live_tree();
  if (!live) return std::unexpected(live.error());
  std::lock_guard lock(mutex_);
  auto list = compare_trees(walker_->store(), (*row)->tree_hash, *live);
  if (!list) return std::unexpected(CheckpointError::object(list.error()));
  fill_line_counts(walker_->store(), *list);
  return std::move(*list);
}

std::expected<std::vector<TreeChange>, CheckpointError> CheckpointService::diff(const common::CheckpointId& previous,
                                                                                const common::CheckpointId& id) {
  auto rows = load_pair(previous, id);
  if (!rows) return std::unexpected(rows.error());
  std::lock_guard lock(mutex_);
  auto list = compare_trees(walker_->store(), rows->first.tree_hash, rows->second.tree_hash);
  if (!list) return std::unexpected(CheckpointError::object(list.error()));
  return std::move(*list);
}

std::expected<std::optional<std::string>, CheckpointError> CheckpointService::file_diff(
    const common::CheckpointId& previous, const common::CheckpointId& id, const std::string& path) {
  auto rows = load_pair(previous, id);
  if (!rows) return std::unexpected(rows.error());
  auto old_entry = lookup(rows->first.tree_hash, path);
  if (!old_entry) return std::unexpected(old_entry.error());
  auto new_entry = lookup(rows->second.tree_hash, path);
  if (!new_entry) return std::unexpected(new_entry.error());
  if (!*old_entry && !*new_entry)
    return std::unexpected(CheckpointError::invalid(fmt::format("{} 在两个检查点里都不存在", path)));
  std::lock_guard lock(mutex_);
  auto d = walker_->store().diff_blobs(id_of(side_of(*old_entry)), id_of(side_of(*new_entry)), path);
  if (!d) return std::unexpected(CheckpointError::object(d.error()));
  return std::move(*d);
}

std::expected<std::optional<std::string>, CheckpointError> CheckpointService::file_diff_live(
    const common::CheckpointId& id, const std::string& path) {
  auto row = load_checkpoint(id);
  if (!row) return std::unexpected(row.error());
  auto old_entry = lookup(row->tree_hash, path);
  if (!old_entry) return std::unexpected(old_entry.error());
  auto live = live_tree();
  if (!live) return std::unexpected(live.error());
  auto new_entry = lookup(*live, path);
  if (!new_entry) return std::unexpected(new_entry.error());
  if (!*old_entry && !*new_entry)
    return std::unexpected(CheckpointError::invalid(fmt::format("{} 在这个检查点和当前工作区里都不存在", path)));
  std::lock_guard lock(mutex_);
  auto d = walker_->store().diff_blobs(id_of(side_of(*old_entry)), id_of(side_of(*new_entry)), path);
  if (!d) return std::unexpected(CheckpointError::object(d.error()));
  return std::move(*d);
}

std::expected<TurnStates, CheckpointError> CheckpointService::turn_file_states(const common::TurnId& turn) {
  if (auto held = store_held(); !held) return std::unexpected(held.error());
  auto list = revisions(*db_, [&](store::RevisionStore& s) { return s.list_turn(turn); });
  if (!list) return std::unexpected(list.error());
  if (list->empty())
    return std::unexpected(CheckpointError::not_found(fmt::format("turn {} 没有 revision", turn.to_string())));

  TurnStates states;
  {
    std::lock_guard lock(mutex_);
    const auto& store = walker_->store();
    auto entry_side = [&](const ObjectId& tree, const std::string& path) -> std::expected<TreeSide, CheckpointError> {
      auto e = store.entry_at_path(tree, path);
      if (!e) return std::unexpected(CheckpointError::object(e.error()));
      return side_of(*e);
    };
    for (std::size_t i = 0; i + 1 < list->size(); ++i) {
      const auto& from = (*list)[i];
      const auto& to = (*list)[i + 1];
      if (to.kind != store::RevisionKind::post_tool) continue;
      auto changes = compare_trees(store, from.tree_hash, to.tree_hash);
      if (!changes) return std::unexpected(CheckpointError::object(changes.error()));
      for (const auto& c : *changes) {
        auto before = entry_side(from.tree_hash, c.path);
        if (!before) return std::unexpected(before.error());
        auto after = entry_side(to.tree_hash, c.path);
        if (!after) return std::unexpected(after.error());
        auto [it, inserted] = states.try_emplace(c.path, TurnFileState{*before, *after});
        if (!inserted) it->second.after = *after;
      }
    }
  }
  auto live = live_tree();
  if (!live) return std::unexpected(live.error());
  std::lock_guard lock(mutex_);
  for (auto& [path, state] : states) {
    auto e = walker_->store().entry_at_path(*live, path);
    if (!e) return std::unexpected(CheckpointError::object(e.error()));
    const TreeSide now = side_of(*e);
    state.changed_since = now ? (now != state.after && now != state.before) : (state.after && state.before);
  }
  return states;
}

std::expected<std::optional<std::string>, CheckpointError> CheckpointService::turn_diff(
    const common::SessionId& session, const common::TurnId& turn, const std::string& path) {
  auto states = own_turn_file_states(session, turn);
  if (!states) return std::unexpected(states.error());
  auto it = states->find(path);
  if (it == states->end())
    return std::unexpected(CheckpointError::invalid(fmt::format("turn {} 没有改过 {}", turn.to_string(), path)));
  std::lock_guard lock(mutex_);
  auto d = walker_->store().diff_blobs(id_of(it->second.before), id_of(it->second.after), path);
  if (!d) return std::unexpected(CheckpointError::object(d.error()));
  return std::move(*d);
}

}  // namespace vantro::checkpoint
