#include "vantro/checkpoint/api.hpp"
#include "vantro/checkpoint/service.hpp"

namespace vantro::checkpoint::api {
namespace {

std::optional<std::uint32_t> to_u32(std::optional<std::int64_t> v) {
  if (!v || *v < 0 || *v >= (std::int64_t{1} << 32)) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

}  // namespace

CheckpointEntry CheckpointEntry::from_row(const store::CheckpointRow& row,
                                          const std::optional<std::string>& current_branch,
                                          std::optional<std::int64_t> change_count) {
  CheckpointEntry e;
  e.checkpoint_id = row.checkpoint_id.to_string();
  e.created_at = row.created_at;
  e.trigger = row.trigger;
  e.branch = row.user_branch;
  if (row.user_head) e.head = row.user_head->substr(0, 7);
  e.label = row.label;
  e.file_count = to_u32(row.file_count);
  e.change_count = to_u32(change_count);
  e.session_id = row.session_id;
  e.turn_id = row.turn_id;
  e.tool_name = row.tool_name;
  e.on_current_branch = !row.user_branch || (current_branch && *current_branch == *row.user_branch);
  return e;
}

ChangedFile ChangedFile::from_change(const TreeChange& c) {
  ChangedFile f;
  f.path = c.path;
  f.change = c.change;
  f.renamed_from = c.renamed_from;
  if (c.lines) {
    f.added_lines = c.lines->added;
    f.removed_lines = c.lines->removed;
  }
  return f;
}

RestoreResult RestoreResult::from_outcome(checkpoint::RestoreResult o) {
  RestoreResult r;
  if (o.before_checkpoint_id) r.before_checkpoint_id = o.before_checkpoint_id->to_string();
  if (o.after_checkpoint_id) r.after_checkpoint_id = o.after_checkpoint_id->to_string();
  r.written = std::move(o.written);
  r.deleted = std::move(o.deleted);
  r.kept = std::move(o.kept);
  r.delete_failed = std::move(o.delete_failed);
  return r;
}

}  // namespace vantro::checkpoint::api
