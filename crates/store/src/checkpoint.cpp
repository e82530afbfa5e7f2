#include "vantro/store/checkpoint.hpp"

#include "detail.hpp"
#include "json_columns.hpp"
#include "vantro/codec/parse.hpp"
#include "vantro/common/clock.hpp"

namespace vantro::store {

using namespace detail;
using common::CheckpointId;
using common::SessionId;
using common::TurnId;
using common::WorkspaceId;

namespace {

constexpr const char* kSelectCheckpoint =
    "SELECT checkpoint_id, workspace_id, target_dir, tree_hash, parent_id, trigger, session_id, root_session_id,"
    " turn_id, tool_call_id, tool_name, user_branch, user_head, label, file_count, change_count, metadata_json,"
    " created_at FROM checkpoints";
constexpr const char* kTurnLevel = " AND trigger IN ('turn_start', 'turn_end', 'manual', 'pre_restore', 'restore')";

CheckpointRow read_checkpoint_row(const Row& r) {
  std::optional<std::string> metadata;
  int m = r.index("metadata_json");
  if (!r.stmt().is_null(m)) {
    read_json_column(r, m);
    metadata = r.text(m);
  }
  return CheckpointRow{
      .checkpoint_id = r.id<CheckpointId>("checkpoint_id"),
      .workspace_id = r.id<WorkspaceId>("workspace_id"),
      .target_dir = r.text("target_dir"),
      .tree_hash = r.id<objects::ObjectId>("tree_hash"),
      .parent_id = r.opt_id<CheckpointId>("parent_id"),
      .trigger = r.enum_at<Trigger>(r.index("trigger"), "Trigger", kTriggerTexts),
      .session_id = r.opt_id<SessionId>("session_id"),
      .root_session_id = r.opt_id<SessionId>("root_session_id"),
      .turn_id = r.opt_id<TurnId>("turn_id"),
      .tool_call_id = r.opt_text("tool_call_id"),
      .tool_name = r.opt_text("tool_name"),
      .user_branch = r.opt_text("user_branch"),
      .user_head = r.opt_text("user_head"),
      .label = r.opt_text("label"),
      .file_count = r.opt_i64("file_count"),
      .change_count = r.opt_i64("change_count"),
      .metadata = std::move(metadata),
      .created_at = r.time("created_at"),
  };
}

std::optional<CheckpointRow> one_checkpoint(Query& q) {
  if (!q.step()) return std::nullopt;
  return read_checkpoint_row(Row(q.stmt()));
}

}  // namespace

std::expected<CheckpointRow, StoreError> CheckpointStore::insert(const NewCheckpoint& c) {
  return guard([&] {
    // Deriving the parent and inserting form one_checkpoint step, so another writer cannot slip a row in between.
    auto tx = must(sqlite::Transaction::begin_unless_open(conn_));
    auto parent = c.parent_id;
    if (!parent) {
      if (auto newest = must(latest(c.workspace_id, c.target_dir))) parent = newest->checkpoint_id;
    }
    if (c.metadata) {
      auto parsed = codec::parse_json(*c.metadata);
      if (!parsed) raise(StoreError::json(std::move(parsed.error())));
    }
    const auto id = CheckpointId::generate();
    {
      Query q(conn_,
              "INSERT INTO checkpoints (checkpoint_id, workspace_id, target_dir, tree_hash, parent_id, trigger,"
              " session_id, root_session_id, turn_id, tool_call_id, tool_name, user_branch, user_head, label,"
              " file_count, change_count, metadata_json, created_at) VALUES (:id, :workspace_id, :target_dir,"
              " :tree_hash, :parent_id, :trigger, :session_id, :root_session_id, :turn_id, :tool_call_id,"
              " :tool_name, :user_branch, :user_head, :label, :file_count, :change_count, :metadata, :created_at)");
      q.bind(":id", id.to_string())
          .bind(":workspace_id", c.workspace_id.to_string())
          .bind(":target_dir", c.target_dir)
          .bind(":tree_hash", c.tree_hash.to_string())
          .bind(":parent_id", id_text(parent))
          .bind(":trigger", kTriggerTexts[static_cast<std::size_t>(c.trigger)])
          .bind(":session_id", id_text(c.session_id))
          .bind(":root_session_id", id_text(c.root_session_id))
          .bind(":turn_id", id_text(c.turn_id))
          .bind(":tool_call_id", c.tool_call_id)
          .bind(":tool_name", c.tool_name)
          .bind(":user_branch", c.user_branch)
          .bind(":user_head", c.user_head)
          .bind(":label", c.label)
          .bind(":file_count", c.file_count)
          .bind(":change_count", c.change_count)
          .bind(":metadata", c.metadata)
          .bind_time(":created_at", clock_.now());
      q.execute();
    }
    auto row = must(get(id));
    if (!row) raise(StoreError::not_found("checkpoint", id.to_string()));
    must(tx.commit());
    return std::move(*row);
  });
}

std::expected<std::optional<CheckpointRow>, StoreError> CheckpointStore::get(const CheckpointId& id) {
  return guard([&] {
    Query q(conn_, std::string(kSelectCheckpoint) + " WHERE checkpoint_id = :id");
    q.bind(":id", id.to_string());
    return one_checkpoint(q);
  });
}

std::expected<std::optional<CheckpointRow>, StoreError> CheckpointStore::latest(const WorkspaceId& workspace,
                                                                                std::string_view target_dir) {
  return guard([&] {
    Query q(conn_, std::string(kSelectCheckpoint) +
                       " WHERE workspace_id = :ws AND target_dir = :dir ORDER BY id DESC LIMIT 1");
    q.bind(":ws", workspace.to_string()).bind(":dir", target_dir);
    return one_checkpoint(q);
  });
}

std::expected<std::vector<CheckpointRow>, StoreError> CheckpointStore::list(const CheckpointQuery& query) {
  return guard([&] {
    std::string sql = std::string(kSelectCheckpoint) +
                      " WHERE workspace_id = :ws AND target_dir = :dir"
                      " AND (:branch IS NULL OR user_branch = :branch OR user_branch IS NULL)";
    if (query.turn_level_only) sql += kTurnLevel;
    sql += " ORDER BY id DESC";
    // Only u32 numbers are written into the text; everything else is bound.
    if (query.limit) sql += " LIMIT " + std::to_string(*query.limit);
    if (query.offset) sql += (query.limit ? " OFFSET " : " LIMIT -1 OFFSET ") + std::to_string(*query.offset);
    Query q(conn_, sql);
    q.bind(":ws", query.workspace_id.to_string()).bind(":dir", query.target_dir).bind(":branch", query.branch);
    std::vector<CheckpointRow> rows;
    while (q.step()) rows.push_back(read_checkpoint_row(Row(q.stmt())));
    return rows;
  });
}

std::expected<std::vector<std::pair<std::optional<std::string>, std::int64_t>>, StoreError>
CheckpointStore::branch_counts(const WorkspaceId& workspace, std::string_view target_dir, bool turn_level_only) {
  return guard([&] {
    std::string sql = "SELECT user_branch, COUNT(*) FROM checkpoints WHERE workspace_id = :ws AND target_dir = :dir";
    if (turn_level_only) sql += kTurnLevel;
    sql += " GROUP BY user_branch ORDER BY COUNT(*) DESC";
    Query q(conn_, sql);
    q.bind(":ws", workspace.to_string()).bind(":dir", target_dir);
    std::vector<std::pair<std::optional<std::string>, std::int64_t>> out;
    while (q.step()) {
      Row r(q.stmt());
      out.emplace_back(r.opt_text(0), r.i64(1));
    }
    return out;
  });
}

std::expected<void, StoreError> CheckpointStore::set_change_count(const CheckpointId& id, std::int64_t count) {
  return guard([&] {
    Query q(conn_, "UPDATE checkpoints SET change_count = :n WHERE checkpoint_id = :id");
    q.bind(":n", count).bind(":id", id.to_string()).execute();
  });
}

}  // namespace vantro::store
