#include "vantro/store/entry_search.hpp"

#include <limits>
#include <unordered_map>

#include "detail.hpp"
#include "entry_text.hpp"
#include "lower_text.hpp"
#include "vantro/codec/parse.hpp"
#include "vantro/objects/object_store.hpp"
#include "vantro/telemetry/logging.hpp"

namespace vantro::store {

using namespace detail;
using common::SessionId;

namespace {

// The stored kinds whose text is searched, for SQL.
constexpr std::string_view kSearchedKinds = "('user', 'steering', 'skill_unload', 'assistant_text')";

bool is_searched(EntryKind kind) {
  return kind == EntryKind::User || kind == EntryKind::Steering || kind == EntryKind::SkillUnload ||
         kind == EntryKind::AssistantText;
}

std::optional<std::string_view> string_member(const codec::JsonDocument& doc, std::string_view key) {
  const auto* value = doc.find(key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->as_string();
}

// A user-side part as a transcript shows it, when it shows as text.
std::optional<std::string> user_part_text(const codec::JsonDocument& doc) {
  auto type = string_member(doc, "type");
  if (!type) return std::nullopt;
  if (*type == "text") {
    auto text = string_member(doc, "text");
    if (text) return std::string(*text);
    return std::nullopt;
  }
  auto name = string_member(doc, "name");
  if (!name) return std::nullopt;
  if (*type == "skill_unload") return std::string("/unload ").append(*name);
  if (*type != "skill" && *type != "skill_invocation") return std::nullopt;
  std::string text = std::string("/").append(*name);
  if (auto args = string_member(doc, "args")) text.append(" ").append(*args);
  return text;
}

SearchKind search_kind_of(std::string_view stored) {
  if (stored == "steering") return SearchKind::steering;
  if (stored == "assistant_text") return SearchKind::text;
  return SearchKind::user;
}

constexpr std::string_view kRowSelect =
    "SELECT e.session_id, e.seq, e.turn_seq, e.kind, e.created_at, t.text, t.folded"
    " FROM session_entry e JOIN entry_text t ON t.rowid = e.id";

SearchRow read_search_row(Query& q) {
  Row r(q.stmt());
  return SearchRow{.session_id = r.id_at<SessionId>(0),
                   .seq = r.i64(1),
                   .turn_seq = r.i64(2),
                   .kind = search_kind_of(r.text(3)),
                   .at = r.time_at(4),
                   .text = r.text(5),
                   .folded = r.text(6)};
}

// An FTS5 phrase: the whole text in double quotes, its own quotes doubled.
std::string phrase(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

void log_unindexed(const std::string& entry_id, const std::string& error) {
  telemetry::log(telemetry::Level::warn, "vantro::store", "an entry's text could not be indexed",
                 {{"entry_id", entry_id}, {"error", error}});
}

}  // namespace

std::optional<SearchText> entry_search_text(EntryKind kind, std::string_view data) {
  if (!is_searched(kind)) return std::nullopt;
  auto doc = codec::parse_json(data);
  if (!doc || !doc->is_object()) return std::nullopt;
  std::optional<std::string> text;
  SearchKind shown = SearchKind::user;
  if (kind == EntryKind::AssistantText) {
    shown = SearchKind::text;
    if (string_member(*doc, "type") == "text") {
      if (auto t = string_member(*doc, "text")) text = std::string(*t);
    }
  } else {
    if (kind == EntryKind::Steering) shown = SearchKind::steering;
    // A skill unload row shows as a user message; no other part kind belongs in it.
    if (kind == EntryKind::SkillUnload && string_member(*doc, "type") != "skill_unload") return std::nullopt;
    text = user_part_text(*doc);
  }
  if (!text || text->empty()) return std::nullopt;
  return SearchText{shown, std::move(*text)};
}

std::string fold_for_search(std::string_view text) { return lower_text(text); }

namespace detail {

void index_entry_text(sqlite::Connection& conn, std::string_view entry_id, EntryKind kind, std::string_view data) {
  auto found = entry_search_text(kind, data);
  if (!found) return;
  Query q(conn,
          "INSERT INTO entry_text (rowid, text, folded)"
          " SELECT id, :text, :folded FROM session_entry WHERE entry_id = :entry_id");
  q.bind(":text", found->text).bind(":folded", lower_text(found->text)).bind(":entry_id", entry_id);
  q.execute();
}

void copy_entry_text(sqlite::Connection& conn, std::string_view from, std::string_view to) {
  Query q(conn,
          "INSERT INTO entry_text (rowid, text, folded)"
          " SELECT n.id, t.text, t.folded FROM session_entry o JOIN entry_text t ON t.rowid = o.id"
          " JOIN session_entry n ON n.entry_id = :to WHERE o.entry_id = :from");
  q.bind(":from", from).bind(":to", to);
  q.execute();
}

}  // namespace detail

std::expected<TurnWindow, StoreError> EntrySearch::turn_window(const SessionId& session,
                                                               std::optional<std::int64_t> after_turn,
                                                               std::optional<std::uint32_t> offset,
                                                               std::optional<std::uint32_t> limit) {
  const auto after = after_turn.value_or(std::numeric_limits<std::int64_t>::min());
  auto counted = guard([&] {
    TurnWindow window;
    if (!after_turn) {
      Query total(conn_, "SELECT turns FROM session_entry_summary WHERE session_id = :session_id");
      total.bind(":session_id", session.to_string());
      if (total.step()) window.total = static_cast<std::uint64_t>(Row(total.stmt()).i64(0));
      return window;
    }
    // Counting the turns after a given one reads only the entries of those turns.
    Query total(conn_,
                "SELECT COUNT(DISTINCT turn_seq) FROM session_entry WHERE session_id = :session_id"
                " AND turn_seq > :after");
    total.bind(":session_id", session.to_string()).bind(":after", after);
    total.step();
    window.total = static_cast<std::uint64_t>(Row(total.stmt()).i64(0));
    return window;
  });
  if (!counted || counted->total == 0 || limit == 0u || offset.value_or(0) >= counted->total) return counted;
  auto range = guard([&]() -> std::optional<std::pair<std::int64_t, std::int64_t>> {
    Query q(
        conn_,
        "SELECT MIN(turn_seq), MAX(turn_seq) FROM (SELECT DISTINCT turn_seq FROM session_entry"
        " WHERE session_id = :session_id AND turn_seq > :after ORDER BY turn_seq DESC LIMIT :limit OFFSET :offset)");
    q.bind(":session_id", session.to_string())
        .bind(":after", after)
        .bind(":limit", limit ? static_cast<std::int64_t>(*limit) : std::int64_t{-1})
        .bind(":offset", static_cast<std::int64_t>(offset.value_or(0)));
    q.step();
    if (q.stmt().is_null(0)) return std::nullopt;
    Row r(q.stmt());
    return std::pair{r.i64(0), r.i64(1)};
  });
  if (!range) return std::unexpected(std::move(range.error()));
  if (!*range) return counted;
  auto entries = EntryStore(conn_, clock_).list_turns(session, (*range)->first, (*range)->second);
  if (!entries) return std::unexpected(std::move(entries.error()));
  counted->entries = std::move(*entries);
  return counted;
}

std::expected<std::optional<common::TurnId>, StoreError> EntrySearch::last_turn_id(const SessionId& session) {
  return guard([&]() -> std::optional<common::TurnId> {
    Query q(conn_, "SELECT turn_id FROM session_entry WHERE session_id = :session_id ORDER BY seq DESC LIMIT 1");
    q.bind(":session_id", session.to_string());
    if (!q.step()) return std::nullopt;
    return Row(q.stmt()).id_at<common::TurnId>(0);
  });
}

std::expected<std::optional<SessionStats>, StoreError> EntrySearch::session_stats(const SessionId& session) {
  return guard([&]() -> std::optional<SessionStats> {
    Query q(conn_,
            "SELECT message_turns, (SELECT MAX(created_at) FROM session_entry"
            " WHERE session_id = :session_id AND kind != 'event')"
            " FROM session_entry_summary WHERE session_id = :session_id");
    q.bind(":session_id", session.to_string());
    if (!q.step() || q.stmt().is_null(1)) return std::nullopt;
    Row r(q.stmt());
    return SessionStats{r.i64(0), r.time_at(1)};
  });
}

std::expected<std::int64_t, StoreError> EntrySearch::index_backlog(const objects::ObjectStore& objects,
                                                                   std::int64_t batch) {
  return guard([&] {
    auto tx = must(sqlite::Transaction::begin_unless_open(conn_));
    struct Pending {
      std::int64_t rowid = 0;
      std::optional<std::string> entry_id;
      std::string kind;
      std::string data;
      std::optional<std::string> payload;
    };
    std::vector<Pending> pending;
    {
      Query q(conn_,
              "SELECT b.entry_rowid, e.entry_id, e.kind, e.data,"
              " (SELECT o.object_id FROM entry_object o WHERE o.entry_id = e.entry_id AND o.role = 'payload')"
              " FROM entry_text_backlog b LEFT JOIN session_entry e ON e.id = b.entry_rowid"
              " ORDER BY b.entry_rowid LIMIT :batch");
      q.bind(":batch", batch);
      while (q.step()) {
        Row r(q.stmt());
        pending.push_back(
            {r.i64(0), r.opt_text(1), r.opt_text(2).value_or(""), r.opt_text(3).value_or("null"), r.opt_text(4)});
      }
    }
    for (const auto& p : pending) {
      Query drop(conn_, "DELETE FROM entry_text_backlog WHERE entry_rowid = :rowid");
      drop.bind(":rowid", p.rowid);
      drop.execute();
      auto kind = transcript::entry_kind_from_str(p.kind);
      if (!p.entry_id || !kind) continue;
      std::string data = p.data;
      if (p.payload) {
        auto id = objects::ObjectId::from_str(*p.payload);
        if (!id) {
          log_unindexed(*p.entry_id, id.error().message());
          continue;
        }
        auto bytes = objects.read(*id);
        if (!bytes) {
          log_unindexed(*p.entry_id, bytes.error().message());
          continue;
        }
        data = std::move(*bytes);
      }
      Query clear(conn_, "DELETE FROM entry_text WHERE rowid = :rowid");
      clear.bind(":rowid", p.rowid);
      clear.execute();
      index_entry_text(conn_, *p.entry_id, *kind, data);
    }
    must(tx.commit());
    Query left(conn_, "SELECT COUNT(*) FROM entry_text_backlog");
    left.step();
    return Row(left.stmt()).i64(0);
  });
}

std::expected<std::optional<std::vector<std::pair<SessionId, std::int64_t>>>, StoreError> EntrySearch::candidates(
    std::string_view folded_query, std::size_t cap) {
  return guard([&]() -> std::optional<std::vector<std::pair<SessionId, std::int64_t>>> {
    const std::string looked_up = phrase(folded_query);
    // A common query is told apart by the index alone, before any entry row is read for it.
    Query count(conn_, "SELECT COUNT(*) FROM (SELECT 1 FROM entry_text WHERE entry_text MATCH :phrase LIMIT :cap)");
    count.bind(":phrase", looked_up).bind(":cap", static_cast<std::int64_t>(cap) + 1);
    count.step();
    if (Row(count.stmt()).i64(0) > static_cast<std::int64_t>(cap)) return std::nullopt;
    Query q(conn_,
            "SELECT e.session_id, e.seq FROM entry_text t JOIN session_entry e ON e.id = t.rowid"
            " WHERE entry_text MATCH :phrase LIMIT :cap");
    q.bind(":phrase", looked_up).bind(":cap", static_cast<std::int64_t>(cap) + 1);
    std::vector<std::pair<SessionId, std::int64_t>> out;
    // Sessions repeat from row to row: parse each text once.
    std::unordered_map<std::string, SessionId> sessions;
    while (q.step()) {
      if (out.size() == cap) return std::nullopt;
      Row r(q.stmt());
      auto text = r.text(0);
      auto it = sessions.find(text);
      if (it == sessions.end()) it = sessions.emplace(text, r.id_at<SessionId>(0)).first;
      out.emplace_back(it->second, r.i64(1));
    }
    return out;
  });
}

std::expected<std::optional<SearchRow>, StoreError> EntrySearch::entry_match(const SessionId& session, std::int64_t seq,
                                                                             std::string_view folded_query) {
  return guard([&]() -> std::optional<SearchRow> {
    Query q(conn_, std::string(kRowSelect) + " WHERE e.session_id = :session_id AND e.seq = :seq");
    q.bind(":session_id", session.to_string()).bind(":seq", seq);
    if (!q.step()) return std::nullopt;
    auto row = read_search_row(q);
    if (row.folded.find(folded_query) == std::string::npos) return std::nullopt;
    return row;
  });
}

std::expected<std::vector<SearchRow>, StoreError> EntrySearch::session_matches(const SessionId& session,
                                                                               std::string_view folded_query,
                                                                               std::size_t limit) {
  return guard([&] {
    std::vector<SearchRow> out;
    if (limit == 0) return out;
    Query q(conn_, std::string(kRowSelect) + " WHERE e.session_id = :session_id AND e.kind IN " +
                       std::string(kSearchedKinds) + " AND instr(t.folded, :query) > 0 ORDER BY e.seq LIMIT :limit");
    q.bind(":session_id", session.to_string())
        .bind(":query", folded_query)
        .bind(":limit", static_cast<std::int64_t>(limit));
    while (q.step()) out.push_back(read_search_row(q));
    return out;
  });
}

}  // namespace vantro::store
