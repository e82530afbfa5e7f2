#include "vantro/store/revision.hpp"

#include <algorithm>
#include <iterator>

#include <unordered_set>

#include "detail.hpp"
#include "json_columns.hpp"
#include "vantro/codec/parse.hpp"
#include "vantro/codec/writer.hpp"
#include "vantro/common/clock.hpp"

namespace vantro::store {

using namespace detail;
using common::RevisionId;
using common::SessionId;
using common::TurnId;

namespace {

constexpr const char* kSelectRevision =
    "SELECT revision_id, session_id, root_session_id, turn_id, parent_revision_id, tree_hash, kind, target_dir,"
    " tool_call_id, tool_name, metadata_json, created_at FROM revisions";
constexpr std::string_view kRestoredFrom = "restored_from";

RevisionRow read_revision_row(const Row& r) {
  std::optional<std::string> metadata;
  int m = r.index("metadata_json");
  if (!r.stmt().is_null(m)) {
    read_json_column(r, m);
    metadata = r.text(m);
  }
  return RevisionRow{
      .revision_id = r.id<RevisionId>("revision_id"),
      .session_id = r.id<SessionId>("session_id"),
      .root_session_id = r.opt_id<SessionId>("root_session_id"),
      .turn_id = r.opt_id<TurnId>("turn_id"),
      .parent_revision_id = r.opt_id<RevisionId>("parent_revision_id"),
      .tree_hash = r.id<objects::ObjectId>("tree_hash"),
      .kind = r.enum_at<RevisionKind>(r.index("kind"), "RevisionKind", kRevisionKindTexts),
      .target_dir = r.text("target_dir"),
      .tool_call_id = r.opt_text("tool_call_id"),
      .tool_name = r.opt_text("tool_name"),
      .metadata_json = std::move(metadata),
      .created_at = r.time("created_at"),
  };
}

std::optional<RevisionRow> one_revision(Query& q) {
  if (!q.step()) return std::nullopt;
  return read_revision_row(Row(q.stmt()));
}

std::vector<RevisionRow> all(Query& q) {
  std::vector<RevisionRow> rows;
  while (q.step()) rows.push_back(read_revision_row(Row(q.stmt())));
  return rows;
}

// The undo a redo names, when its metadata names one_revision.
std::optional<RevisionId> restored_from_of(const RevisionRow& row) {
  if (!row.metadata_json) return std::nullopt;
  auto doc = codec::parse_json(*row.metadata_json);
  if (!doc || !doc->is_object()) return std::nullopt;
  const auto* value = doc->find(kRestoredFrom);
  if (!value || !value->is_string()) return std::nullopt;
  auto id = RevisionId::from_str(value->as_string());
  if (!id) return std::nullopt;
  return *id;
}

}  // namespace

NewRevision& NewRevision::restored_from(const RevisionId& undo) {
  codec::JsonDocument doc = codec::JsonDocument::object();
  if (metadata) {
    auto parsed = codec::parse_json(*metadata);
    if (!parsed) return *this;  // append refuses the text anyway
    if (parsed->is_object()) doc = std::move(*parsed);
    else doc.insert_or_assign("value", std::move(*parsed));
  }
  doc.insert_or_assign(kRestoredFrom, undo.to_string());
  metadata = codec::to_json(doc);
  return *this;
}

std::expected<RevisionRow, StoreError> RevisionStore::append(const NewRevision& rev) {
  return guard([&] {
    std::optional<std::string> metadata;
    if (rev.metadata) {
      auto parsed = codec::parse_json(*rev.metadata);
      if (!parsed) raise(StoreError::json(std::move(parsed.error())));
      metadata = codec::to_json(*parsed);
    }
    // The parent lookup and the insert form one_revision step, so two appends cannot name the same parent.
    auto tx = must(sqlite::Transaction::begin_unless_open(conn_));
    std::optional<RevisionId> parent;
    if (auto newest = must(latest(rev.session_id))) parent = newest->revision_id;
    const auto id = RevisionId::generate();
    {
      Query q(conn_,
              "INSERT INTO revisions (revision_id, session_id, root_session_id, turn_id, parent_revision_id,"
              " tree_hash, kind, target_dir, tool_call_id, tool_name, metadata_json, created_at) VALUES (:id,"
              " :session_id, :root, :turn_id, :parent, :tree_hash, :kind, :target_dir, :call_id, :tool_name,"
              " :metadata, :created_at)");
      q.bind(":id", id.to_string())
          .bind(":session_id", rev.session_id.to_string())
          .bind(":root", id_text(rev.root_session_id))
          .bind(":turn_id", id_text(rev.turn_id))
          .bind(":parent", id_text(parent))
          .bind(":tree_hash", rev.tree_hash.to_string())
          .bind(":kind", kRevisionKindTexts[static_cast<std::size_t>(rev.kind)])
          .bind(":target_dir", rev.target_dir)
          .bind(":call_id", rev.tool_call_id)
          .bind(":tool_name", rev.tool_name)
          .bind(":metadata", metadata)
          .bind_time(":created_at", clock_.now());
      q.execute();
    }
    auto row = must(get(id));
    if (!row) raise(StoreError::not_found("revision", id.to_string()));
    must(tx.commit());
    return std::move(*row);
  });
}

std::expected<std::optional<RevisionRow>, StoreError> RevisionStore::get(const RevisionId& id) {
  return guard([&] {
    Query q(conn_, std::string(kSelectRevision) + " WHERE revision_id = :id");
    q.bind(":id", id.to_string());
    return one_revision(q);
  });
}

std::expected<std::vector<RevisionRow>, StoreError> RevisionStore::list(const SessionId& session) {
  return guard([&] {
    Query q(conn_, std::string(kSelectRevision) + " WHERE session_id = :s ORDER BY id");
    q.bind(":s", session.to_string());
    return all(q);
  });
}

std::expected<std::optional<RevisionRow>, StoreError> RevisionStore::latest(const SessionId& session) {
  return guard([&] {
    Query q(conn_, std::string(kSelectRevision) + " WHERE session_id = :s ORDER BY id DESC LIMIT 1");
    q.bind(":s", session.to_string());
    return one_revision(q);
  });
}

std::expected<std::vector<RevisionRow>, StoreError> RevisionStore::list_turn(const TurnId& turn) {
  return guard([&] {
    Query q(conn_, std::string(kSelectRevision) + " WHERE turn_id = :t ORDER BY id");
    q.bind(":t", turn.to_string());
    return all(q);
  });
}

std::expected<std::optional<RevisionRow>, StoreError> RevisionStore::first_of_turn(const TurnId& turn,
                                                                                   RevisionKind kind) {
  return guard([&] {
    Query q(conn_, std::string(kSelectRevision) + " WHERE turn_id = :t AND kind = :k ORDER BY id LIMIT 1");
    q.bind(":t", turn.to_string()).bind(":k", kRevisionKindTexts[static_cast<std::size_t>(kind)]);
    return one_revision(q);
  });
}

std::expected<std::optional<RevisionRow>, StoreError> RevisionStore::redo_target(const SessionId& session) {
  return guard([&]() -> std::optional<RevisionRow> {
    // The trailing run of undos and redos, newest first; any other revision ends it.
    Query q(conn_, std::string(kSelectRevision) + " WHERE session_id = :s ORDER BY id DESC");
    q.bind(":s", session.to_string());
    std::vector<RevisionRow> run;
    while (q.step()) {
      auto row = read_revision_row(Row(q.stmt()));
      if (row.kind != RevisionKind::undo && row.kind != RevisionKind::redo) break;
      run.push_back(std::move(row));
    }
    // Replayed oldest first: a redo takes back the undo it names, or, naming none, the newest undo
    // still pending, so that one_revision undo is never redone twice.
    std::vector<RevisionRow> pending;
    for (auto it = run.rbegin(); it != run.rend(); ++it) {
      if (it->kind == RevisionKind::undo) {
        pending.push_back(std::move(*it));
        continue;
      }
      const auto named = restored_from_of(*it);
      auto undone = named ? std::find_if(pending.begin(), pending.end(),
                                         [&](const RevisionRow& u) { return u.revision_id == *named; })
                          : (pending.empty() ? pending.end() : std::prev(pending.end()));
      if (undone != pending.end()) pending.erase(undone);
    }
    if (pending.empty()) return std::nullopt;
    return std::move(pending.back());
  });
}

}  // namespace vantro::store
