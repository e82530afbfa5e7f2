#include <fmt/format.h>

#include <algorithm>

#include "api_errors.hpp"
#include "limits.hpp"
#include "vantro/checkpoint/api.hpp"
#include "vantro/checkpoint/facts.hpp"
#include "vantro/checkpoint/router.hpp"
#include "vantro/state/state_db.hpp"

namespace vantro::checkpoint::api {
namespace {

using Service = std::shared_ptr<CheckpointService>;

Reply<std::string> workspace_root(const state::StateDb& db, const common::WorkspaceId& id) {
  auto row = db.workspace_find(id);
  if (!row) return std::unexpected(detail::from_store(row.error()));
  if (!*row) return std::unexpected(detail::resource_not_found("workspace " + id.to_string()));
  return (*row)->path;
}

Reply<Service> service_for(CheckpointRouter& router, const common::WorkspaceId& id, const std::string& root) {
  auto s = router.service_for(id, root);
  if (!s) return std::unexpected(detail::engine_invalid_argument(s.error()));
  return std::move(*s);
}

Reply<std::pair<Service, common::CheckpointId>> open_checkpoint(const state::StateDb& db, CheckpointRouter& router,
                                                                const common::WorkspaceId& workspace,
                                                                const std::string& text) {
  auto root = workspace_root(db, workspace);
  if (!root) return std::unexpected(root.error());
  auto service = service_for(router, workspace, *root);
  if (!service) return std::unexpected(service.error());
  auto id = common::CheckpointId::from_str(text);
  if (!id)
    return std::unexpected(transcript::ApiError::invalid_argument("checkpoint_id_invalid", "不是检查点 id：" + text)
                               .with_detail_string("checkpoint_id", text));
  return std::pair{std::move(*service), *id};
}

Reply<void> ensure_no_running_turn(const state::StateDb& db, const common::WorkspaceId& workspace) {
  auto busy = db.workspace_busy_session(workspace);
  if (!busy) return std::unexpected(detail::from_store(busy.error()));
  if (*busy) {
    const std::string id = (*busy)->to_string();
    return std::unexpected(
        transcript::ApiError::conflict("checkpoint_session_busy", fmt::format("会话 {} 正在运行，恢复暂不可用", id))
            .with_detail_string("session_id", id));
  }
  return {};
}

// The checkpoint's parent for reference `previous`; none for `live` or a missing row.
Reply<std::optional<common::CheckpointId>> previous_of(const common::CheckpointId& id, CheckpointDiffRef reference,
                                                       const state::StateDb& db) {
  if (reference == CheckpointDiffRef::live) return std::nullopt;
  auto row = db.with(
      [&](store::sqlite::Connection& c, const common::Clock& k) { return store::CheckpointStore(c, k).get(id); });
  if (!row) return std::unexpected(detail::from_store(row.error()));
  if (!*row) return std::nullopt;
  return (*row)->parent_id;
}

}  // namespace

Reply<CheckpointTimeline> TimelineService::checkpoint_list(const CheckpointListReq& req) {
  auto root = workspace_root(*db_, req.workspace_id);
  if (!root) return std::unexpected(root.error());
  const std::string dir = *root;
  const std::optional<std::string> current = git_repo_facts(dir).branch;

  store::CheckpointQuery query{
      .workspace_id = req.workspace_id,
      .target_dir = dir,
      .turn_level_only = req.turn_level_only,
      .limit = std::clamp<std::uint32_t>(req.limit.value_or(kMaxTimelinePage), 1, kMaxTimelinePage),
      .offset = req.offset};
  if (!req.all_branches) query.branch = current;
  auto rows = db_->checkpoint_list(query);
  if (!rows) return std::unexpected(detail::from_store(rows.error()));

  Service service;
  for (auto& row : *rows) {
    if (row.change_count || !row.parent_id) continue;
    if (!service) {
      auto s = service_for(*router_, req.workspace_id, dir);
      if (!s) return std::unexpected(s.error());
      service = std::move(*s);
    }
    auto parent = db_->with([&](store::sqlite::Connection& c, const common::Clock& k) {
      return store::CheckpointStore(c, k).get(*row.parent_id);
    });
    if (!parent) return std::unexpected(detail::from_store(parent.error()));
    if (!*parent) continue;
    auto changes = service->diff(*row.parent_id, row.checkpoint_id);
    if (!changes) return std::unexpected(from_checkpoint(changes.error()));
    const auto count = static_cast<std::int64_t>(changes->size());
    if (auto r = db_->checkpoint_set_change_count(row.checkpoint_id, count); !r)
      return std::unexpected(detail::from_store(r.error()));
    row.change_count = count;
  }

  auto counts = db_->checkpoint_branch_counts(req.workspace_id, dir, /*turn_level_only=*/true);
  if (!counts) return std::unexpected(detail::from_store(counts.error()));
  std::int64_t other = 0, total = 0;
  for (const auto& [branch, n] : *counts) {
    if (current && branch && *branch != *current) other += n;
    if (!current || req.all_branches || !branch || *branch == *current) total += n;
  }
  CheckpointTimeline timeline;
  timeline.total = static_cast<std::uint32_t>(std::max<std::int64_t>(total, 0));
  timeline.other_branches = static_cast<std::uint32_t>(std::max<std::int64_t>(other, 0));
  timeline.current_branch = current;
  for (const auto& row : *rows) timeline.entries.push_back(CheckpointEntry::from_row(row, current, row.change_count));
  return timeline;
}

Reply<CheckpointTakeResult> TimelineService::checkpoint_take(const CheckpointTakeReq& req) {
  auto root = workspace_root(*db_, req.workspace_id);
  if (!root) return std::unexpected(root.error());
  const std::optional<std::string> current = git_repo_facts(*root).branch;
  auto service = service_for(*router_, req.workspace_id, *root);
  if (!service) return std::unexpected(service.error());
  auto outcome =
      (*service)->snapshot(SnapshotRequest{.label = req.label, .record = true, .trigger = store::Trigger::manual});
  if (!outcome) return std::unexpected(from_checkpoint(outcome.error()));
  CheckpointTakeResult result;
  if (outcome->checkpoint)
    result.entry = CheckpointEntry::from_row(*outcome->checkpoint, current, outcome->checkpoint->change_count);
  for (auto& s : outcome->skipped) result.skipped.push_back(std::move(s.path));
  return result;
}

Reply<CheckpointChanges> TimelineService::checkpoint_changes(const CheckpointChangesReq& req) {
  auto opened = open_checkpoint(*db_, *router_, req.workspace_id, req.checkpoint_id);
  if (!opened) return std::unexpected(opened.error());
  auto& [service, id] = *opened;
  auto previous = previous_of(id, req.reference, *db_);
  if (!previous) return std::unexpected(previous.error());
  std::vector<TreeChange> changes;
  if (req.reference == CheckpointDiffRef::live) {
    auto c = service->changes(id);
    if (!c) return std::unexpected(from_checkpoint(c.error()));
    changes = std::move(*c);
  } else if (*previous) {
    auto c = service->diff(**previous, id);
    if (!c) return std::unexpected(from_checkpoint(c.error()));
    changes = std::move(*c);
  }
  CheckpointChanges reply{.checkpoint_id = req.checkpoint_id};
  for (const auto& c : changes) reply.files.push_back(ChangedFile::from_change(c));
  reply.file_count = static_cast<std::uint32_t>(reply.files.size());
  return reply;
}

Reply<FileDiff> TimelineService::checkpoint_diff(const CheckpointDiffReq& req) {
  auto opened = open_checkpoint(*db_, *router_, req.workspace_id, req.checkpoint_id);
  if (!opened) return std::unexpected(opened.error());
  auto& [service, id] = *opened;
  auto previous = previous_of(id, req.reference, *db_);
  if (!previous) return std::unexpected(previous.error());
  FileDiff reply{.path = req.path};
  if (req.reference == CheckpointDiffRef::live) {
    auto d = service->file_diff_live(id, req.path);
    if (!d) return std::unexpected(from_checkpoint(d.error()));
    reply.unified = std::move(*d);
  } else if (*previous) {
    auto d = service->file_diff(**previous, id, req.path);
    if (!d) return std::unexpected(from_checkpoint(d.error()));
    reply.unified = std::move(*d);
  }
  return reply;
}

Reply<RestoreResult> TimelineService::checkpoint_restore(const CheckpointRestoreReq& req) {
  if (auto r = ensure_no_running_turn(*db_, req.workspace_id); !r) return std::unexpected(r.error());
  auto opened = open_checkpoint(*db_, *router_, req.workspace_id, req.checkpoint_id);
  if (!opened) return std::unexpected(opened.error());
  auto outcome = opened->first->restore(opened->second, req.delete_added);
  if (!outcome) return std::unexpected(from_checkpoint(outcome.error()));
  return RestoreResult::from_outcome(std::move(*outcome));
}

Reply<RestoreResult> TimelineService::checkpoint_restore_file(const CheckpointRestoreFileReq& req) {
  if (auto r = ensure_no_running_turn(*db_, req.workspace_id); !r) return std::unexpected(r.error());
  auto opened = open_checkpoint(*db_, *router_, req.workspace_id, req.checkpoint_id);
  if (!opened) return std::unexpected(opened.error());
  auto outcome = opened->first->restore_file(opened->second, req.path);
  if (!outcome) return std::unexpected(from_checkpoint(outcome.error()));
  return RestoreResult::from_outcome(std::move(*outcome));
}

}  // namespace vantro::checkpoint::api
