#include "vantro/store/entry.hpp"

#include <algorithm>
#include <limits>
#include <set>
#include <span>
#include <unordered_set>

#include "detail.hpp"
#include "conversation_filter.hpp"
#include "kind_index.hpp"
#include "entry_text.hpp"
#include "json_columns.hpp"
#include "moved_data.hpp"
#include "vantro/codec/parse.hpp"
#include "vantro/codec/writer.hpp"
#include "vantro/common/clock.hpp"
#include "vantro/objects/object_error.hpp"
#include "vantro/objects/object_store.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/store/write_fence.hpp"
#include "vantro/telemetry/logging.hpp"

namespace vantro::store {

using namespace detail;
using common::EntryId;
using common::RoundId;
using common::SessionId;
using common::TurnId;
using objects::ObjectId;

namespace {

// has_objects: a probe of the reference index per row read, so that a list's references are fetched for the few
// rows that have any instead of visiting every row of the session a second time.
constexpr std::string_view kSelectEntry =
    "SELECT entry_id, session_id, seq, turn_seq, turn_id, round_id, round_seq, kind, data, native, source, display,"
    " created_at, EXISTS (SELECT 1 FROM entry_object o WHERE o.entry_id = session_entry.entry_id) AS has_objects"
    " FROM session_entry";

// Column positions of an entry select, looked up by name once per statement.
struct EntryColumns {
  explicit EntryColumns(const Row& r)
      : entry_id(r.index("entry_id")),
        session_id(r.index("session_id")),
        seq(r.index("seq")),
        turn_seq(r.index("turn_seq")),
        turn_id(r.index("turn_id")),
        round_id(r.index("round_id")),
        round_seq(r.index("round_seq")),
        kind(r.index("kind")),
        data(r.index("data")),
        native(r.index("native")),
        source(r.index("source")),
        display(r.index("display")),
        created_at(r.index("created_at")),
        has_objects(r.index("has_objects")) {}
  int entry_id, session_id, seq, turn_seq, turn_id, round_id, round_seq, kind, data, native, source, display,
      created_at, has_objects;
};

struct EntryMemo {
  IdMemo<SessionId> session;
  IdMemo<TurnId> turn;
  // The last source stamp found to be JSON: the rows of a session mostly repeat it.
  std::optional<std::string> checked_source;
};

// The four JSON columns must each hold one JSON value; anything else fails the row.
void check_json_columns(const Row& r, const EntryColumns& c, const StoredEntry& e, EntryMemo& memo) {
  if (auto why = json_text_error(e.data)) r.conversion(c.data, *why);
  if (e.source && e.source != memo.checked_source) {
    if (auto why = json_text_error(*e.source)) r.conversion(c.source, *why);
    memo.checked_source = *e.source;
  }
  const std::pair<int, const std::optional<std::string>*> optional_columns[] = {{c.native, &e.native},
                                                                                {c.display, &e.display}};
  for (const auto& [col, text] : optional_columns) {
    if (!*text) continue;
    if (auto why = json_text_error(**text)) r.conversion(col, *why);
  }
}

// Whether a list checks its rows' JSON columns, or leaves them to its reader: the conversation lists feed the
// projection, which parses every column it uses and names the entry of one that does not read.
enum class JsonCheck { every_row, by_reader };

StoredEntry read_entry_row(const Row& r, const EntryColumns& c, EntryMemo& memo, JsonCheck check) {
  StoredEntry e{
      .entry_id = r.id_at<EntryId>(c.entry_id),
      .session_id = memo.session.get(r, c.session_id),
      .seq = r.i64(c.seq),
      .turn_seq = r.i64(c.turn_seq),
      .turn_id = memo.turn.get(r, c.turn_id),
      .round_id = std::nullopt,
      .round_seq = std::nullopt,
      .kind = EntryKind::User,
      .data = r.text(c.data),
      .native = r.opt_text(c.native),
      .source = r.opt_text(c.source),
      .display = r.opt_text(c.display),
      .created_at = r.time_at(c.created_at),
      .objects = {},
  };
  if (check == JsonCheck::every_row) check_json_columns(r, c, e, memo);
  const std::string_view kind_text = must(r.stmt().text(c.kind));
  auto kind = transcript::entry_kind_from_str(kind_text);
  if (!kind) r.conversion(c.kind, common::IdParseError{"EntryKind", std::string(kind_text)}.message());
  e.kind = *kind;
  if (!r.stmt().is_null(c.round_id)) e.round_id = r.id_at<RoundId>(c.round_id);
  if (!r.stmt().is_null(c.round_seq)) {
    auto v = r.i64(c.round_seq);
    if (v < 0 || v > std::numeric_limits<std::uint32_t>::max())
      raise(StoreError::sqlite(sqlite::out_of_range(c.round_seq, "round_seq", v)));
    e.round_seq = static_cast<std::uint32_t>(v);
  }
  return e;
}

EntryObject read_object_row(const Row& r, int object_id, int role, int ref_key) {
  auto id_text = r.text(object_id);
  auto id = ObjectId::from_str(id_text);
  if (!id) r.conversion(object_id, id.error().message());
  auto role_text = r.text(role);
  auto parsed_role = transcript::object_role_from_str(role_text);
  if (!parsed_role) r.conversion(role, "unknown object role: " + role_text);
  return EntryObject{std::move(*id), *parsed_role, r.opt_text(ref_key)};
}

// The rows `q` selects; `with_objects`, when given, gets the positions of those that have references.
std::vector<StoredEntry> select_entries(Query& q, std::vector<std::size_t>* with_objects = nullptr,
                                        JsonCheck check = JsonCheck::every_row) {
  std::vector<StoredEntry> out;
  std::optional<EntryColumns> cols;
  EntryMemo memo;
  while (q.step()) {
    Row r(q.stmt());
    if (!cols) cols.emplace(r);
    out.push_back(read_entry_row(r, *cols, memo, check));
    if (with_objects && r.i64(cols->has_objects) != 0) with_objects->push_back(out.size() - 1);
  }
  return out;
}

void log_skipped(std::string_view entry_id, const StoreError& error) {
  telemetry::log(telemetry::Level::warn, "vantro::store", "skipped a malformed entry row",
                 {{"entry_id", std::string(entry_id)}, {"error", error.message()}});
}

// For queries over many sessions: a malformed row is skipped and logged, so that one bad row
// never fails the whole answer.
std::vector<StoredEntry> select_readable_entries(Query& q) {
  std::vector<StoredEntry> out;
  std::optional<EntryColumns> cols;
  EntryMemo memo;
  while (q.step()) {
    Row r(q.stmt());
    if (!cols) cols.emplace(r);
    try {
      out.push_back(read_entry_row(r, *cols, memo, JsonCheck::every_row));
    } catch (const Failure& f) {
      log_skipped(q.stmt().text(cols->entry_id).value_or(""), f.error);
    }
  }
  return out;
}

std::vector<EntryObject> objects_of_entry(sqlite::Connection& conn, const std::string& entry_id) {
  Query q(conn, "SELECT object_id, role, ref_key FROM entry_object WHERE entry_id = :entry_id ORDER BY id");
  q.bind(":entry_id", entry_id);
  std::vector<EntryObject> out;
  while (q.step()) out.push_back(read_object_row(Row(q.stmt()), 0, 1, 2));
  return out;
}

// Fills the references of the entries at `positions`, in insertion order, with one query over their ids.
void attach_objects_at(sqlite::Connection& conn, std::vector<StoredEntry>& entries,
                       const std::vector<std::size_t>& positions) {
  if (positions.empty()) return;
  std::unordered_map<std::string, std::size_t> by_id;
  by_id.reserve(positions.size());
  std::string ids;
  codec::JsonWriter w(ids);
  w.begin_array();
  for (std::size_t i : positions) {
    auto [it, added] = by_id.emplace(entries[i].entry_id.to_string(), i);
    if (added) w.string(it->first);
  }
  w.end_array();
  Query q(conn,
          "SELECT entry_id, object_id, role, ref_key FROM entry_object"
          " WHERE entry_id IN (SELECT value FROM json_each(:ids)) ORDER BY id");
  q.bind(":ids", ids);
  while (q.step()) {
    Row r(q.stmt());
    auto it = by_id.find(std::string(must(r.stmt().text(0))));
    if (it == by_id.end()) continue;
    entries[it->second].objects.push_back(read_object_row(r, 1, 2, 3));
  }
}

// The rows `q` selects with their references.
std::vector<StoredEntry> select_entries_with_objects(sqlite::Connection& conn, Query& q,
                                                     JsonCheck check = JsonCheck::every_row) {
  std::vector<std::size_t> with_objects;
  auto rows = select_entries(q, &with_objects, check);
  attach_objects_at(conn, rows, with_objects);
  return rows;
}

std::optional<StoredEntry> find_entry(sqlite::Connection& conn, const EntryId& id) {
  const auto text = id.to_string();
  Query q(conn, std::string(kSelectEntry) + " WHERE entry_id = :entry_id");
  q.bind(":entry_id", text);
  auto rows = select_entries(q);
  if (rows.empty()) return std::nullopt;
  rows[0].objects = objects_of_entry(conn, text);
  return std::move(rows[0]);
}

std::vector<StoredEntry> list_session(sqlite::Connection& conn, const SessionId& session, std::string_view where,
                                      const std::vector<std::pair<const char*, std::string_view>>& params,
                                      std::string_view order = " ORDER BY seq",
                                      JsonCheck check = JsonCheck::every_row) {
  Query q(conn,
          std::string(kSelectEntry) + " WHERE session_id = :session_id" + std::string(where) + std::string(order));
  q.bind(":session_id", session.to_string());
  for (const auto& [name, value] : params) q.bind(name, value);
  return select_entries_with_objects(conn, q, check);
}

}  // namespace

namespace {

// Each JSON column of a new entry must hold one JSON value: what is stored is read back as JSON.
std::optional<StoreError> refuse_non_json(const NewEntry& entry) {
  const std::pair<const char*, const std::optional<std::string>*> optional_columns[] = {
      {"native", &entry.native}, {"source", &entry.source}, {"display", &entry.display}};
  if (auto why = json_text_error(entry.data)) return StoreError::json(codec::RecordReadError("entry data: " + *why));
  for (const auto& [name, text] : optional_columns) {
    if (!*text) continue;
    if (auto why = json_text_error(**text)) {
      return StoreError::json(codec::RecordReadError("entry " + std::string(name) + ": " + *why));
    }
  }
  return std::nullopt;
}

// The row an insert wrote, as a read of it gives it back (its time through the same text).
StoredEntry stored_as_inserted(const NewEntry& entry, const EntryId& id, std::int64_t seq,
                               const std::string& created_text) {
  auto created = parse_timestamp(created_text);
  if (!created) raise(StoreError::corrupt("an entry's time does not read back: " + created_text));
  return StoredEntry{
      .entry_id = id,
      .session_id = entry.session_id,
      .seq = seq,
      .turn_seq = entry.turn_seq,
      .turn_id = entry.turn_id,
      .round_id = entry.round_id,
      .round_seq = entry.round_seq,
      .kind = entry.kind,
      .data = entry.data,
      .native = entry.native,
      .source = entry.source,
      .display = entry.display,
      .created_at = *created,
      .objects = {},
  };
}

// The references as the table keeps them, in their order: a repeat collapses into the first only when it has
// a key, since the table's unique key holds every reference without one apart.
std::vector<EntryObject> collapsed_references(std::span<const EntryObject> objects) {
  std::vector<EntryObject> kept;
  kept.reserve(objects.size());
  for (const EntryObject& o : objects)
    if (!o.ref_key || std::ranges::find(kept, o) == kept.end()) kept.push_back(o);
  return kept;
}

// Inside a caller's transaction a failed insert is not rolled back: its rows are deleted instead, so that a
// caller that goes on and commits keeps no half of an entry. A savepoint would cost every insert.
class TakeBackUnlessKept {
 public:
  TakeBackUnlessKept(sqlite::Connection& conn, const std::string& entry_id, bool active)
      : conn_(conn), entry_id_(entry_id), active_(active) {}
  TakeBackUnlessKept(const TakeBackUnlessKept&) = delete;
  TakeBackUnlessKept& operator=(const TakeBackUnlessKept&) = delete;
  ~TakeBackUnlessKept() {
    if (!active_ || !conn_.in_transaction()) return;
    // The entry's text and its part of the turn counts go with the row, by their triggers.
    for (const char* sql : {"DELETE FROM entry_object WHERE entry_id = :entry_id",
                            "DELETE FROM session_entry WHERE entry_id = :entry_id"}) {
      auto stmt = conn_.prepare(sql);
      if (stmt && stmt->bind(":entry_id", entry_id_)) (void)stmt->execute();
    }
  }
  void keep() { active_ = false; }

 private:
  sqlite::Connection& conn_;
  const std::string& entry_id_;
  bool active_;
};

}  // namespace

std::expected<StoredEntry, StoreError> EntryStore::append(const NewEntry& entry, const objects::ObjectStore& objects) {
  if (auto refused = refuse_non_json(entry)) return std::unexpected(std::move(*refused));
  if (entry.data.size() <= kMaxInlineDataBytes) return insert_indexed(entry, entry.data);
  auto id = objects.put(entry.data);
  if (!id) return std::unexpected(StoreError::object(std::move(id.error())));
  NewEntry moved = entry;
  moved.data = moved_data_stub(entry.data);
  moved.objects.push_back(EntryObject{std::move(*id), ObjectRole::Payload, std::nullopt});
  return insert_indexed(moved, entry.data);
}

std::expected<StoredEntry, StoreError> EntryStore::insert(const NewEntry& entry, bool data_moved) {
  // The row is not read back: what is stored must already be what a reader would accept.
  if (auto refused = refuse_non_json(entry)) return std::unexpected(std::move(*refused));
  // Moved data is not at hand here: such an entry stays out of the search index.
  return insert_indexed(entry, data_moved ? std::string_view("null") : std::string_view(entry.data));
}

std::expected<StoredEntry, StoreError> EntryStore::insert_indexed(const NewEntry& entry, std::string_view full_data) {
  return guard([&] {
    auto payloads = std::count_if(entry.objects.begin(), entry.objects.end(),
                                  [](const EntryObject& o) { return o.role == ObjectRole::Payload; });
    if (payloads > 1) raise(StoreError::corrupt("an entry cannot have two payload objects"));

    auto tx = must(sqlite::Transaction::begin_unless_open(conn_));
    must(check_write_fence(conn_));
    const auto id = EntryId::generate();
    const auto id_text = id.to_string();
    TakeBackUnlessKept take_back(conn_, id_text, !tx.owns());
    const auto session_text = entry.session_id.to_string();
    const auto created_text = format_timestamp(clock_.now());
    std::int64_t seq = 0;
    {
      Query q(conn_,
              "INSERT INTO session_entry (entry_id, session_id, seq, turn_seq, turn_id, round_id, round_seq, kind,"
              " data, native, source, display, created_at) VALUES (:entry_id, :session_id,"
              " (SELECT COALESCE(MAX(seq), 0) + 1 FROM session_entry WHERE session_id = :session_id),"
              " :turn_seq, :turn_id, :round_id, :round_seq, :kind, :data, :native, :source, :display, :created_at)");
      std::optional<std::string> round;
      if (entry.round_id) round = entry.round_id->to_string();
      std::optional<std::int64_t> round_seq;
      if (entry.round_seq) round_seq = *entry.round_seq;
      q.bind(":entry_id", id_text)
          .bind(":session_id", session_text)
          .bind(":turn_seq", entry.turn_seq)
          .bind(":turn_id", entry.turn_id.to_string())
          .bind(":round_id", round)
          .bind(":round_seq", round_seq)
          .bind(":kind", transcript::as_str(entry.kind))
          .bind(":data", entry.data)
          .bind(":native", entry.native)
          .bind(":source", entry.source)
          .bind(":display", entry.display)
          .bind(":created_at", created_text);
      q.execute();
    }
    {
      // A lookup by row id: RETURNING would make SQLite build and drop a temporary table on every insert.
      Query q(conn_, "SELECT seq FROM session_entry WHERE id = last_insert_rowid()");
      if (!q.step()) raise(StoreError::not_found("entry", id_text));
      seq = Row(q.stmt()).i64(0);
    }
    index_entry_text(conn_, id_text, entry.kind, full_data);
    const std::vector<EntryObject> kept = collapsed_references(entry.objects);
    for (const auto& o : kept) {
      Query q(conn_,
              "INSERT OR IGNORE INTO entry_object (entry_id, object_id, role, ref_key)"
              " VALUES (:entry_id, :object_id, :role, :ref_key)");
      q.bind(":entry_id", id_text)
          .bind(":object_id", o.object_id.to_string())
          .bind(":role", transcript::as_str(o.role))
          .bind(":ref_key", o.ref_key);
      q.execute();
    }
    StoredEntry stored = stored_as_inserted(entry, id, seq, created_text);
    stored.objects = kept;
    take_back.keep();
    must(tx.commit());
    return stored;
  });
}

std::expected<std::optional<StoredEntry>, StoreError> EntryStore::get(const EntryId& id) {
  return guard([&] { return find_entry(conn_, id); });
}

std::expected<std::vector<StoredEntry>, StoreError> EntryStore::list(const SessionId& session) {
  return guard([&] { return list_session(conn_, session, "", {}); });
}

std::expected<std::vector<StoredEntry>, StoreError> EntryStore::list_turns(const SessionId& session, std::int64_t first,
                                                                           std::int64_t last) {
  return guard([&] {
    Query q(conn_, std::string(kSelectEntry) +
                       " WHERE session_id = :session_id AND turn_seq BETWEEN :first AND :last ORDER BY seq");
    q.bind(":session_id", session.to_string()).bind(":first", first).bind(":last", last);
    return select_entries_with_objects(conn_, q);
  });
}

std::expected<std::vector<StoredEntry>, StoreError> EntryStore::list_by_kind(const SessionId& session, EntryKind kind) {
  return guard([&] {
    const std::string_view text = transcript::as_str(kind);
    // Other kinds are not in the by-kind index: they are found by walking the session.
    const std::string where = std::string(" AND kind = :kind") + (kind_indexed(text) ? std::string(kKindIndexed) : "");
    return list_session(conn_, session, where, {{":kind", text}});
  });
}

std::expected<std::vector<StoredEntry>, StoreError> EntryStore::list_conversation(const SessionId& session) {
  return guard([&] {
    return list_session(conn_, session, kConversation, kConversationParams, " ORDER BY seq", JsonCheck::by_reader);
  });
}

std::expected<std::vector<StoredEntry>, StoreError> EntryStore::list_conversation_since(const SessionId& session,
                                                                                        std::int64_t after_seq) {
  return guard([&] {
    Query q(conn_, std::string(kSelectEntry) + " WHERE session_id = :session_id" + std::string(kConversation) +
                       " AND seq > :after_seq ORDER BY seq");
    q.bind(":session_id", session.to_string()).bind(":after_seq", after_seq);
    for (const auto& [name, value] : kConversationParams) q.bind(name, value);
    return select_entries_with_objects(conn_, q, JsonCheck::by_reader);
  });
}

std::expected<std::vector<StoredEntry>, StoreError> EntryStore::list_conversation_after(const SessionId& session,
                                                                                        std::int64_t after_turn) {
  return guard([&] {
    // Two index ranges (turns after, and the kept kinds before) instead of one OR that scans the session.
    Query q(conn_, std::string(kSelectEntry) + " WHERE session_id = :session_id" + std::string(kConversation) +
                       " AND turn_seq > :after_turn UNION ALL " + std::string(kSelectEntry) +
                       " INDEXED BY idx_entry_kind"
                       " WHERE session_id = :session_id AND kind IN (:compaction, :skill_load, :skill_unload)" +
                       std::string(kKindIndexed) + " AND turn_seq <= :after_turn ORDER BY seq");
    q.bind(":session_id", session.to_string()).bind(":after_turn", after_turn);
    for (const auto& [name, value] : kConversationParams) q.bind(name, value);
    q.bind(":compaction", "compaction").bind(":skill_load", "skill_load").bind(":skill_unload", "skill_unload");
    return select_entries_with_objects(conn_, q, JsonCheck::by_reader);
  });
}

std::expected<std::vector<StoredEntry>, StoreError> EntryStore::list_skill_events(const SessionId& session) {
  return guard([&] {
    // "+seq": ordering by the bare column makes SQLite walk every entry of the session in seq order
    // instead of looking up the two kinds.
    return list_session(conn_, session, " AND kind IN (:load, :unload)" + std::string(kKindIndexed),
                        {{":load", "skill_load"}, {":unload", "skill_unload"}}, " ORDER BY +seq");
  });
}

std::expected<std::vector<StoredEntry>, StoreError> EntryStore::list_conversation_front(const SessionId& session) {
  return guard([&] {
    return list_session(
        conn_, session, " AND kind IN (:compaction, :skill_load, :skill_unload)" + std::string(kKindIndexed),
        {{":compaction", "compaction"}, {":skill_load", "skill_load"}, {":skill_unload", "skill_unload"}},
        " ORDER BY +seq", JsonCheck::by_reader);
  });
}

std::expected<std::vector<EntryObject>, StoreError> EntryStore::objects_of(const EntryId& id) {
  return guard([&] { return objects_of_entry(conn_, id.to_string()); });
}

std::expected<std::vector<StoredEntry>, StoreError> EntryStore::attach_objects(std::vector<StoredEntry> entries) {
  return guard([&] {
    for (auto& e : entries) e.objects = objects_of_entry(conn_, e.entry_id.to_string());
    return std::move(entries);
  });
}

std::expected<std::string, StoreError> EntryStore::load_entry_data(const StoredEntry& entry,
                                                                   const objects::ObjectStore& objects) {
  auto payload = std::find_if(entry.objects.begin(), entry.objects.end(),
                              [](const EntryObject& o) { return o.role == ObjectRole::Payload; });
  if (payload == entry.objects.end()) return entry.data;
  auto bytes = objects.read(payload->object_id);
  if (!bytes) return std::unexpected(StoreError::object(std::move(bytes.error())));
  if (auto parsed = codec::parse_json(*bytes); !parsed)
    return std::unexpected(StoreError::json(std::move(parsed.error())));
  return std::move(*bytes);
}

std::expected<std::int64_t, StoreError> EntryStore::next_turn_seq(const SessionId& session) {
  return guard([&] {
    Query q(conn_, "SELECT COALESCE(MAX(turn_seq), 0) FROM session_entry WHERE session_id = :session_id");
    q.bind(":session_id", session.to_string());
    q.step();
    return Row(q.stmt()).i64(0) + 1;
  });
}

std::expected<std::int64_t, StoreError> EntryStore::fork_copy(const SessionId& from, std::int64_t keep,
                                                              const SessionId& to) {
  return guard([&] {
    auto tx = must(sqlite::Transaction::begin_unless_open(conn_));
    std::vector<std::string> old_ids;
    {
      Query q(conn_, "SELECT entry_id FROM session_entry WHERE session_id = :from AND turn_seq <= :keep ORDER BY seq");
      q.bind(":from", from.to_string()).bind(":keep", keep);
      while (q.step()) old_ids.push_back(Row(q.stmt()).text(0));
    }
    const auto to_text = to.to_string();
    for (const auto& old : old_ids) {
      const auto new_id = EntryId::generate().to_string();
      Query copy(conn_,
                 "INSERT INTO session_entry (entry_id, session_id, seq, turn_seq, turn_id, round_id, round_seq, kind,"
                 " data, native, source, display, created_at) SELECT :new_id, :to, seq, turn_seq, turn_id, round_id,"
                 " round_seq, kind, data, native, source, display, created_at FROM session_entry"
                 " WHERE entry_id = :old");
      copy.bind(":new_id", new_id).bind(":to", to_text).bind(":old", old);
      copy.execute();
      copy_entry_text(conn_, old, new_id);
      Query refs(conn_,
                 "INSERT INTO entry_object (entry_id, object_id, role, ref_key)"
                 " SELECT :new_id, object_id, role, ref_key FROM entry_object WHERE entry_id = :old ORDER BY id");
      refs.bind(":new_id", new_id).bind(":old", old);
      refs.execute();
    }
    must(tx.commit());
    return static_cast<std::int64_t>(old_ids.size());
  });
}

std::expected<std::int64_t, StoreError> EntryStore::truncate_after(const SessionId& session, std::int64_t keep) {
  return guard([&] {
    Query q(conn_, "DELETE FROM session_entry WHERE session_id = :session_id AND turn_seq > :keep");
    q.bind(":session_id", session.to_string()).bind(":keep", keep);
    return q.execute();
  });
}

std::expected<std::unordered_map<SessionId, SessionStats>, StoreError> EntryStore::workspace_session_stats(
    const common::WorkspaceId& workspace) {
  return guard([&] {
    Query q(conn_,
            "SELECT s.session_id AS session_id, m.message_turns AS turns,"
            " (SELECT MAX(e.created_at) FROM session_entry e"
            " WHERE e.session_id = s.session_id AND e.kind != 'event') AS last_at"
            " FROM session s JOIN session_entry_summary m ON m.session_id = s.session_id"
            " WHERE s.workspace_id = :workspace_id AND m.message_turns > 0");
    q.bind(":workspace_id", workspace.to_string());
    std::unordered_map<SessionId, SessionStats> out;
    while (q.step()) {
      Row r(q.stmt());
      out.emplace(r.id<SessionId>("session_id"), SessionStats{r.i64("turns"), r.time("last_at")});
    }
    return out;
  });
}

std::expected<bool, StoreError> EntryStore::user_text_contains(const SessionId& session, const TurnId& turn,
                                                               std::string_view quote,
                                                               const objects::ObjectStore& objects) {
  if (common::char_count(common::trim_unicode_white_space(quote)) < 2) return false;
  return guard([&] {
    Query q(conn_, std::string(kSelectEntry) +
                       " WHERE session_id = :session_id AND turn_id = :turn_id AND kind IN ('user', 'steering')"
                       " ORDER BY seq");
    q.bind(":session_id", session.to_string()).bind(":turn_id", turn.to_string());
    auto rows = select_readable_entries(q);
    for (auto& e : rows) e.objects = objects_of_entry(conn_, e.entry_id.to_string());
    for (const auto& e : rows) {
      auto text = load_entry_data(e, objects);
      if (!text) {
        log_skipped(e.entry_id.to_string(), text.error());
        continue;
      }
      auto data = codec::parse_json(*text);
      if (!data || !data->is_object()) continue;
      const auto* type = data->find("type");
      const auto* body = data->find("text");
      if (!type || !type->is_string() || type->as_string() != "text" || !body || !body->is_string()) continue;
      if (body->as_string().find(quote) != std::string::npos) return true;
    }
    return false;
  });
}

namespace {

// The string member interaction_id of an entry's data column, when it has one.
std::optional<std::string> interaction_id_of(const StoredEntry& e) {
  auto data = codec::parse_json(e.data);
  if (!data || !data->is_object()) return std::nullopt;
  const auto* id = data->find("interaction_id");
  if (!id || !id->is_string()) return std::nullopt;
  return std::string(id->as_string());
}

}  // namespace

std::expected<std::vector<OpenInteraction>, StoreError> EntryStore::open_interactions(const SessionId& session,
                                                                                      const TurnId& turn) {
  return guard([&] {
    Query q(conn_, std::string(kSelectEntry) +
                       " WHERE session_id = :session_id AND turn_id = :turn_id"
                       " AND kind IN ('interaction_request', 'interaction_response') ORDER BY seq");
    q.bind(":session_id", session.to_string()).bind(":turn_id", turn.to_string());
    auto rows = select_readable_entries(q);
    for (auto& e : rows) e.objects = objects_of_entry(conn_, e.entry_id.to_string());
    std::vector<std::optional<std::string>> ids;
    std::unordered_set<std::string> answered;
    for (const auto& e : rows) {
      ids.push_back(interaction_id_of(e));
      if (e.kind == EntryKind::InteractionResponse && ids.back()) answered.insert(*ids.back());
    }
    std::vector<OpenInteraction> open;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (!ids[i] || answered.contains(*ids[i])) continue;
      open.push_back(OpenInteraction{std::move(rows[i]), std::move(*ids[i])});
    }
    return open;
  });
}

std::expected<std::vector<OpenInteraction>, StoreError> EntryStore::all_open_interactions() {
  return guard([&] {
    Query q(conn_, std::string(kSelectEntry) +
                       " WHERE kind IN ('interaction_request', 'interaction_response') ORDER BY session_id, seq");
    auto rows = select_readable_entries(q);
    std::vector<std::optional<std::string>> ids;
    std::set<std::pair<std::string, std::string>> answered;
    for (const auto& e : rows) {
      ids.push_back(interaction_id_of(e));
      if (e.kind == EntryKind::InteractionResponse && ids.back())
        answered.emplace(e.session_id.to_string(), *ids.back());
    }
    std::vector<OpenInteraction> open;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (!ids[i] || answered.contains({rows[i].session_id.to_string(), *ids[i]})) continue;
      open.push_back(OpenInteraction{std::move(rows[i]), std::move(*ids[i])});
    }
    return open;
  });
}

std::expected<bool, StoreError> EntryStore::is_object_referenced(const ObjectId& id) {
  return guard([&] {
    Query q(conn_, "SELECT COUNT(*) FROM entry_object WHERE object_id = :object_id");
    q.bind(":object_id", id.to_string());
    q.step();
    return Row(q.stmt()).i64(0) > 0;
  });
}

std::expected<std::vector<ObjectId>, StoreError> EntryStore::referenced_objects() {
  return guard([&] {
    Query q(conn_, "SELECT DISTINCT object_id FROM entry_object");
    std::vector<ObjectId> out;
    while (q.step()) {
      Row r(q.stmt());
      auto id = ObjectId::from_str(r.text(0));
      if (!id) r.conversion(0, id.error().message());
      out.push_back(std::move(*id));
    }
    return out;
  });
}

}  // namespace vantro::store
