#include "vantro/store/memory.hpp"

#include "detail.hpp"
#include "vantro/common/clock.hpp"
#include "vantro/common/utf8.hpp"

namespace vantro::store {

using namespace detail;
using common::MemoryId;
using common::SessionId;
using common::TurnId;
using common::WorkspaceId;

namespace {

constexpr const char* kMemoryColumns =
    "memory_id, scope, workspace_id, category, fact, source_quote, source_session_id, source_turn_id, status,"
    " created_at, updated_at";
constexpr const char* kSameWorkspace =
    "((:workspace_id IS NULL AND workspace_id IS NULL) OR workspace_id = :workspace_id)";

constexpr const char* kPairing = "memory source_session_id and source_turn_id must be supplied together";
constexpr const char* kText = "memory fact must not be empty and source_quote must contain at least 2 characters";

template <class E, std::size_t N>
std::string_view text_of(E value, const std::array<std::string_view, N>& texts) {
  return texts[static_cast<std::size_t>(value)];
}

MemoryRecord read_record(const Row& r) {
  return MemoryRecord{
      .memory_id = r.id<MemoryId>("memory_id"),
      .scope = r.enum_at<MemoryScope>(r.index("scope"), "MemoryScope", kMemoryScopeTexts),
      .workspace_id = r.opt_id<WorkspaceId>("workspace_id"),
      .category = r.enum_at<MemoryCategory>(r.index("category"), "MemoryCategory", kMemoryCategoryTexts),
      .fact = r.text("fact"),
      .source_quote = r.text("source_quote"),
      .source_session_id = r.opt_id<SessionId>("source_session_id"),
      .source_turn_id = r.opt_id<TurnId>("source_turn_id"),
      .status = r.enum_at<MemoryStatus>(r.index("status"), "MemoryStatus", kMemoryStatusTexts),
      .created_at = r.time("created_at"),
      .updated_at = r.time("updated_at"),
  };
}

void check_pairing(const std::optional<SessionId>& session, const std::optional<TurnId>& turn) {
  if (session.has_value() != turn.has_value()) raise(StoreError::corrupt(kPairing));
}

void check_memory_scope(MemoryScope scope, const std::optional<WorkspaceId>& workspace) {
  if (scope == MemoryScope::workspace && !workspace)
    raise(StoreError::corrupt("workspace memory requires workspace_id"));
  if (scope == MemoryScope::global && workspace) raise(StoreError::corrupt("global memory must not have workspace_id"));
}

void check_memory_text(std::string_view fact, std::string_view quote) {
  if (common::trim_unicode_white_space(fact).empty() || common::char_count(common::trim_unicode_white_space(quote)) < 2)
    raise(StoreError::corrupt(kText));
}

struct Ops {
  sqlite::Connection& conn;
  const common::Clock& clock;

  Timestamp now() const { return clock.now(); }

  MemoryRecord get(const MemoryId& id) {
    Query q(conn, std::string("SELECT ") + kMemoryColumns + " FROM memory WHERE memory_id = :memory_id");
    q.bind(":memory_id", id.to_string());
    if (!q.step()) raise(StoreError::not_found("memory", id.to_string()));
    return read_record(Row(q.stmt()));
  }

  void append_event(const MemoryId& id, std::string_view action, const std::optional<MemoryRecord>& before,
                    const MemoryRecord& after, const MemorySource& source,
                    const std::optional<common::MemoryEventId>& reverts) {
    std::optional<std::string> before_json;
    if (before) before_json = memory_snapshot_json(*before);
    Query q(conn,
            "INSERT INTO memory_events (event_id, memory_id, action, before_json, after_json, source_session_id,"
            " source_turn_id, reverts_event_id, created_at) VALUES (:event_id, :memory_id, :action, :before_json,"
            " :after_json, :source_session_id, :source_turn_id, :reverts_event_id, :created_at)");
    q.bind(":event_id", common::MemoryEventId::generate().to_string())
        .bind(":memory_id", id.to_string())
        .bind(":action", action)
        .bind(":before_json", before_json)
        .bind(":after_json", memory_snapshot_json(after))
        .bind(":source_session_id", id_text(source.session_id))
        .bind(":source_turn_id", id_text(source.turn_id))
        .bind(":reverts_event_id", id_text(reverts))
        .bind_time(":created_at", now())
        .execute();
  }

  void restore_row(const MemoryRecord& r) {
    Query q(conn,
            "UPDATE memory SET scope = :scope, workspace_id = :workspace_id, category = :category, fact = :fact,"
            " source_quote = :source_quote, source_session_id = :source_session_id, source_turn_id ="
            " :source_turn_id, status = :status, created_at = :created_at, updated_at = :updated_at"
            " WHERE memory_id = :memory_id");
    q.bind(":scope", text_of(r.scope, kMemoryScopeTexts))
        .bind(":workspace_id", id_text(r.workspace_id))
        .bind(":category", text_of(r.category, kMemoryCategoryTexts))
        .bind(":fact", r.fact)
        .bind(":source_quote", r.source_quote)
        .bind(":source_session_id", id_text(r.source_session_id))
        .bind(":source_turn_id", id_text(r.source_turn_id))
        .bind(":status", text_of(r.status, kMemoryStatusTexts))
        .bind_time(":created_at", r.created_at)
        .bind_time(":updated_at", r.updated_at)
        .bind(":memory_id", r.memory_id.to_string())
        .execute();
  }
};

}  // namespace

std::expected<std::vector<MemoryRecord>, StoreError> MemoryStore::list(MemoryScope scope,
                                                                       const std::optional<WorkspaceId>& workspace,
                                                                       bool include_removed) {
  return guard([&] {
    check_memory_scope(scope, workspace);
    std::string sql =
        std::string("SELECT ") + kMemoryColumns + " FROM memory WHERE scope = :scope AND " + kSameWorkspace;
    if (!include_removed) sql += " AND status = 'active'";
    sql += " ORDER BY updated_at DESC, id DESC";
    Query q(conn_, sql);
    q.bind(":scope", text_of(scope, kMemoryScopeTexts)).bind(":workspace_id", id_text(workspace));
    std::vector<MemoryRecord> out;
    while (q.step()) out.push_back(read_record(Row(q.stmt())));
    return out;
  });
}

std::expected<MemoryRecord, StoreError> MemoryStore::get(const MemoryId& id) {
  return guard([&] { return Ops{conn_, clock_}.get(id); });
}

std::expected<MemoryRecord, StoreError> MemoryStore::add(const NewMemory& m) {
  return guard([&] {
    check_pairing(m.source_session_id, m.source_turn_id);
    check_memory_scope(m.scope, m.workspace_id);
    check_memory_text(m.fact, m.source_quote);
    Ops ops{conn_, clock_};
    const MemorySource source{m.source_session_id, m.source_turn_id};
    auto tx = must(sqlite::Transaction::begin(conn_));

    std::optional<MemoryId> match;
    {
      Query q(conn_, std::string("SELECT memory_id, fact FROM memory WHERE scope = :scope AND ") + kSameWorkspace +
                         " AND category = :category AND status = 'active' ORDER BY id DESC");
      q.bind(":scope", text_of(m.scope, kMemoryScopeTexts))
          .bind(":workspace_id", id_text(m.workspace_id))
          .bind(":category", text_of(m.category, kMemoryCategoryTexts));
      const auto key = fact_key(m.fact);
      while (q.step()) {
        Row r(q.stmt());
        if (fact_key(r.text(1)) == key) {
          match = r.id_at<MemoryId>(0);
          break;
        }
      }
    }

    MemoryRecord after;
    if (match) {
      auto before = ops.get(*match);
      Query q(conn_,
              "UPDATE memory SET source_quote = :source_quote, source_session_id = :source_session_id,"
              " source_turn_id = :source_turn_id, updated_at = :updated_at WHERE memory_id = :memory_id");
      q.bind(":source_quote", m.source_quote)
          .bind(":source_session_id", id_text(m.source_session_id))
          .bind(":source_turn_id", id_text(m.source_turn_id))
          .bind_time(":updated_at", ops.now())
          .bind(":memory_id", match->to_string())
          .execute();
      after = ops.get(*match);
      ops.append_event(*match, "update", before, after, source, std::nullopt);
    } else {
      const auto id = MemoryId::generate();
      const auto time = ops.now();
      Query q(conn_,
              "INSERT INTO memory (memory_id, scope, workspace_id, category, fact, source_quote, source_session_id,"
              " source_turn_id, status, created_at, updated_at) VALUES (:memory_id, :scope, :workspace_id,"
              " :category, :fact, :source_quote, :source_session_id, :source_turn_id, 'active', :created_at,"
              " :updated_at)");
      q.bind(":memory_id", id.to_string())
          .bind(":scope", text_of(m.scope, kMemoryScopeTexts))
          .bind(":workspace_id", id_text(m.workspace_id))
          .bind(":category", text_of(m.category, kMemoryCategoryTexts))
          .bind(":fact", common::trim_unicode_white_space(m.fact))
          .bind(":source_quote", common::trim_unicode_white_space(m.source_quote))
          .bind(":source_session_id", id_text(m.source_session_id))
          .bind(":source_turn_id", id_text(m.source_turn_id))
          .bind_time(":created_at", time)
          .bind_time(":updated_at", time)
          .execute();
      after = ops.get(id);
      ops.append_event(id, "add", std::nullopt, after, source, std::nullopt);
    }
    must(tx.commit());
    return after;
  });
}

std::expected<MemoryRecord, StoreError> MemoryStore::update(const MemoryId& id, const MemoryEdit& e) {
  return guard([&] {
    check_memory_text(e.fact, e.source_quote);
    Ops ops{conn_, clock_};
    auto tx = must(sqlite::Transaction::begin(conn_));
    auto before = ops.get(id);
    if (before.status == MemoryStatus::removed)
      raise(StoreError::corrupt("cannot update removed memory " + id.to_string()));
    check_pairing(e.source_session_id, e.source_turn_id);
    Query q(conn_,
            "UPDATE memory SET category = :category, fact = :fact, source_quote = :source_quote, source_session_id ="
            " :source_session_id, source_turn_id = :source_turn_id, updated_at = :updated_at"
            " WHERE memory_id = :memory_id");
    q.bind(":category", text_of(e.category, kMemoryCategoryTexts))
        .bind(":fact", common::trim_unicode_white_space(e.fact))
        .bind(":source_quote", common::trim_unicode_white_space(e.source_quote))
        .bind(":source_session_id", id_text(e.source_session_id))
        .bind(":source_turn_id", id_text(e.source_turn_id))
        .bind_time(":updated_at", ops.now())
        .bind(":memory_id", id.to_string())
        .execute();
    auto after = ops.get(id);
    ops.append_event(id, "update", before, after, {e.source_session_id, e.source_turn_id}, std::nullopt);
    must(tx.commit());
    return after;
  });
}

std::expected<MemoryRecord, StoreError> MemoryStore::remove(const MemoryId& id, const MemorySource& source) {
  return guard([&] {
    Ops ops{conn_, clock_};
    auto tx = must(sqlite::Transaction::begin(conn_));
    auto before = ops.get(id);
    if (before.status == MemoryStatus::removed) {
      must(tx.commit());
      return before;
    }
    Query q(conn_, "UPDATE memory SET status = 'removed', updated_at = :updated_at WHERE memory_id = :memory_id");
    q.bind_time(":updated_at", ops.now()).bind(":memory_id", id.to_string()).execute();
    auto after = ops.get(id);
    ops.append_event(id, "remove", before, after, source, std::nullopt);
    must(tx.commit());
    return after;
  });
}

std::expected<std::optional<MemoryRecord>, StoreError> MemoryStore::undo(MemoryScope scope,
                                                                         const std::optional<WorkspaceId>& workspace,
                                                                         const MemorySource& source) {
  return guard([&]() -> std::optional<MemoryRecord> {
    check_memory_scope(scope, workspace);
    Ops ops{conn_, clock_};
    auto tx = must(sqlite::Transaction::begin(conn_));

    std::optional<common::MemoryEventId> event_id;
    std::string action;
    std::optional<MemoryRecord> snapshot;
    MemoryId memory_id;
    {
      Query q(conn_,
              "SELECT e.event_id, e.action, e.before_json, e.memory_id FROM memory_events e"
              " JOIN memory m ON m.memory_id = e.memory_id"
              " WHERE e.action != 'undo' AND m.scope = :scope"
              " AND ((:workspace_id IS NULL AND m.workspace_id IS NULL) OR m.workspace_id = :workspace_id)"
              " AND NOT EXISTS (SELECT 1 FROM memory_events u WHERE u.action = 'undo'"
              " AND u.reverts_event_id = e.event_id)"
              " ORDER BY e.id DESC LIMIT 1");
      q.bind(":scope", text_of(scope, kMemoryScopeTexts)).bind(":workspace_id", id_text(workspace));
      if (!q.step()) {
        must(tx.commit());
        return std::nullopt;
      }
      Row r(q.stmt());
      event_id = r.id_at<common::MemoryEventId>(0);
      action = r.text(1);
      if (auto before = r.opt_text(2)) {
        auto parsed = read_memory_snapshot(*before);
        if (!parsed) r.conversion(2, parsed.error().message());
        snapshot = std::move(*parsed);
      }
      memory_id = r.id_at<MemoryId>(3);
    }

    auto current = ops.get(memory_id);
    MemoryRecord restored;
    if (action == "add" && !snapshot) {
      restored = current;
      restored.status = MemoryStatus::removed;
    } else if ((action == "update" || action == "remove") && snapshot && snapshot->memory_id == memory_id) {
      restored = std::move(*snapshot);
    } else {
      raise(StoreError::corrupt("memory event " + event_id->to_string() + " has invalid undo snapshot"));
    }
    restored.updated_at = ops.now();
    ops.restore_row(restored);
    ops.append_event(memory_id, "undo", current, restored, source, event_id);
    must(tx.commit());
    return restored;
  });
}

}  // namespace vantro::store
