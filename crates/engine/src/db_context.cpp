// Context projection through the handle: entries read under the lock, projected outside it, cached.

#include <fmt/format.h>

#include "vantro/core/context/compaction_input.hpp"
#include "vantro/core/context/image.hpp"
#include "vantro/core/context/projection.hpp"
#include "vantro/core/context/projection_cache.hpp"
#include "vantro/core/summary.hpp"
#include "vantro/engine/db.hpp"

#include <atomic>
#include <span>

#include "conversation_rows.hpp"

namespace vantro::engine {

namespace ctx = core::context;
using core::CoreError;
using store::StoredEntry;

namespace {

CoreError storage(const store::StoreError& e) { return CoreError::storage(e.message()); }

// The session's newest entry of any kind and the newest entry of its highest turn; seq 0 and no
// identifiers for a session without entries.
std::expected<ctx::LastEntry, CoreError> last_entry(store::sqlite::Connection& conn, const common::SessionId& session) {
  auto stmt = conn.prepare_cached(
      "SELECT l.seq, l.entry_id, t.seq, t.entry_id FROM"
      " (SELECT seq, entry_id FROM session_entry WHERE session_id = :session_id ORDER BY seq DESC LIMIT 1) l,"
      " (SELECT seq, entry_id FROM session_entry WHERE session_id = :session_id"
      " ORDER BY turn_seq DESC, seq DESC LIMIT 1) t");
  auto fail = [](const store::sqlite::SqliteError& e) { return std::unexpected(CoreError::storage(e.message())); };
  if (!stmt) return fail(stmt.error());
  if (auto b = (*stmt)->bind(":session_id", session.to_string()); !b) return fail(b.error());
  auto row = (*stmt)->step();
  if (!row) return fail(row.error());
  if (!*row) return ctx::LastEntry{};
  auto seq = (*stmt)->int64(0);
  auto top_seq = (*stmt)->int64(2);
  if (!seq) return fail(seq.error());
  if (!top_seq) return fail(top_seq.error());
  auto id = (*stmt)->text(1);
  if (!id) return fail(id.error());
  std::string last_id(*id);
  auto top_id = (*stmt)->text(3);
  if (!top_id) return fail(top_id.error());
  return ctx::LastEntry{*seq, std::move(last_id), *top_seq, std::string(*top_id)};
}

std::expected<std::vector<core::Summary>, CoreError> summaries_of(const std::vector<StoredEntry>& entries,
                                                                  const ctx::ContextSources& io) {
  std::vector<core::Summary> found;
  for (const StoredEntry& entry : entries) {
    if (entry.kind != core::EntryKind::Compaction) continue;
    auto data = io.load_entry_data(entry);
    if (!data) return std::unexpected(std::move(data.error()));
    auto summary = core::Summary::deserialize(*data);
    if (!summary) return std::unexpected(core::unreadable_compaction(entry.entry_id.to_string(), summary.error()));
    found.push_back(std::move(*summary));
  }
  return core::keep_outermost_summaries(std::move(found));
}

// Whether the entry `id` still stands under `seq`.
std::expected<bool, CoreError> in_place(store::sqlite::Connection& conn, const common::SessionId& session,
                                        std::int64_t seq, const std::string& id) {
  auto stmt = conn.prepare_cached("SELECT entry_id FROM session_entry WHERE session_id = :session_id AND seq = :seq");
  auto fail = [](const store::sqlite::SqliteError& e) { return std::unexpected(CoreError::storage(e.message())); };
  if (!stmt) return fail(stmt.error());
  if (auto b = (*stmt)->bind(":session_id", session.to_string()); !b) return fail(b.error());
  if (auto b = (*stmt)->bind(":seq", seq); !b) return fail(b.error());
  auto row = (*stmt)->step();
  if (!row) return fail(row.error());
  if (!*row) return false;
  auto found = (*stmt)->text(0);
  if (!found) return fail(found.error());
  return *found == id;
}

// Whether the entries read last are all still in place: the last one and the newest of the highest turn.
std::expected<bool, CoreError> still_in_place(store::sqlite::Connection& conn, const common::SessionId& session,
                                              const ctx::LastEntry& entry) {
  auto last = in_place(conn, session, entry.seq, entry.entry_id);
  if (!last || !*last || entry.top_turn_seq == entry.seq) return last;
  return in_place(conn, session, entry.top_turn_seq, entry.top_turn_entry_id);
}

// The session's conversation entries up to `last`, under the hold: only the entries after the ones
// cached are read. The rows handed out are never changed while anyone else holds them.
std::expected<ConversationRows, CoreError> conversation_rows(store::sqlite::Connection& conn, const common::Clock& clock,
                                                             const common::SessionId& session,
                                                             const ctx::LastEntry& last, ConversationRowCache& cache) {
  const std::string key = session.to_string();
  store::EntryStore store(conn, clock);
  ConversationRows rows;
  if (auto held = cache.take(key)) {
    auto same = held->through == last ? std::expected<bool, CoreError>(true) : still_in_place(conn, session, held->through);
    if (!same) return std::unexpected(std::move(same.error()));
    if (*same) {
      const bool grows = !(held->through == last);
      // Rows another projection still reads are copied before they grow. use_count reads relaxed: the fence
      // orders the reads of a projection that has just let go of them before the appends below.
      if (!grows || held->rows.use_count() == 1) {
        std::atomic_thread_fence(std::memory_order_acquire);
        rows = std::move(held->rows);
      } else {
        rows = std::make_shared<std::vector<StoredEntry>>(*held->rows);
      }
      if (grows) {
        auto tail = store.list_conversation_since(session, held->through.seq);
        if (!tail) return std::unexpected(storage(tail.error()));
        rows->insert(rows->end(), std::make_move_iterator(tail->begin()), std::make_move_iterator(tail->end()));
      }
    }
  }
  if (!rows) {
    auto all = store.list_conversation(session);
    if (!all) return std::unexpected(storage(all.error()));
    rows = std::make_shared<std::vector<StoredEntry>>(std::move(*all));
  }
  cache.store(key, {last, rows});
  return rows;
}

// Another process may append between two statements: the last entry and the rows read after it must
// come from one snapshot, or rows past the last entry are kept under it and read a second time later.
std::expected<store::sqlite::Transaction, CoreError> read_snapshot(store::sqlite::Connection& conn) {
  auto tx = store::sqlite::Transaction::begin_unless_open(conn, store::sqlite::Transaction::Kind::deferred);
  if (!tx) return std::unexpected(CoreError::storage(tx.error().message()));
  return std::move(*tx);
}

struct Snapshot {
  ctx::LastEntry last;
  ConversationRows rows;
};

bool kept_before_summaries(const StoredEntry& e) {
  return e.kind == core::EntryKind::Compaction || e.kind == core::EntryKind::SkillLoad ||
         e.kind == core::EntryKind::SkillUnload;
}

}  // namespace

std::expected<ProjectedMessages, CoreError> Db::project_conversation(const common::SessionId& session,
                                                                     const ProjectionInputs& inputs) const {
  const ctx::ProjectionKey key{session.to_string(), "conversation", inputs.model};
  const ctx::ContextSources io = ctx::store_sources(inputs.objects, state_->images.get());
  ProjectedMessages cached;
  auto read = with([&](auto& conn, auto& clock) -> std::expected<Snapshot, CoreError> {
    auto snapshot = read_snapshot(conn);
    if (!snapshot) return std::unexpected(std::move(snapshot.error()));
    auto last = last_entry(conn, session);
    if (!last) return std::unexpected(std::move(last.error()));
    if ((cached = state_->projections->find(key, *last))) return Snapshot{*last, {}};
    auto rows = conversation_rows(conn, clock, session, *last, *state_->conversation_rows);
    if (!rows) return std::unexpected(std::move(rows.error()));
    return Snapshot{*last, std::move(*rows)};
  });
  if (!read) return std::unexpected(std::move(read.error()));
  if (cached) return cached;
  auto messages = ctx::project_context(*read->rows, inputs.model, io);
  if (!messages) return std::unexpected(std::move(messages.error()));
  auto shared = std::make_shared<const std::vector<core::ChatMessage>>(std::move(*messages));
  state_->projections->store(key, read->last, shared);
  return shared;
}

std::expected<ProjectedMessages, CoreError> Db::project_turn(const common::SessionId& session,
                                                             const ProjectionInputs& inputs) const {
  const ctx::ProjectionKey key{session.to_string(), "turn", inputs.model};
  const ctx::ContextSources io = ctx::store_sources(inputs.objects, state_->images.get());
  ProjectedMessages cached;
  auto read = with([&](auto& conn, auto& clock) -> std::expected<Snapshot, CoreError> {
    auto snapshot = read_snapshot(conn);
    if (!snapshot) return std::unexpected(std::move(snapshot.error()));
    auto last = last_entry(conn, session);
    if (!last) return std::unexpected(std::move(last.error()));
    if ((cached = state_->projections->find(key, *last))) return Snapshot{*last, {}};
    auto rows = conversation_rows(conn, clock, session, *last, *state_->conversation_rows);
    if (!rows) return std::unexpected(std::move(rows.error()));
    return Snapshot{*last, std::move(*rows)};
  });
  if (!read) return std::unexpected(std::move(read.error()));
  if (cached) return cached;
  // The turns that summaries cover are left out, except their compactions and skill changes.
  std::vector<StoredEntry> compactions;
  for (const StoredEntry& e : *read->rows)
    if (e.kind == core::EntryKind::Compaction) compactions.push_back(e);
  auto summaries = summaries_of(compactions, io);
  if (!summaries) return std::unexpected(std::move(summaries.error()));
  const std::int64_t covered = ctx::summarised_prefix(*summaries);
  std::vector<StoredEntry> after;
  if (covered >= 1) {
    for (const StoredEntry& e : *read->rows)
      if (e.turn_seq > covered || kept_before_summaries(e)) after.push_back(e);
  }
  auto messages = ctx::project_context(covered >= 1 ? std::span<const StoredEntry>(after)
                                                    : std::span<const StoredEntry>(*read->rows),
                                       inputs.model, io);
  if (!messages) return std::unexpected(std::move(messages.error()));
  auto shared = std::make_shared<const std::vector<core::ChatMessage>>(std::move(*messages));
  state_->projections->store(key, read->last, shared);
  return shared;
}

std::expected<std::optional<CompactionInput>, CoreError> Db::project_for_compaction(
    const common::SessionId& session, std::uint32_t tail_turns, const ProjectionInputs& inputs) const {
  // Entries are only appended: the list read in one hold stays the session's history up to that point,
  // so the range chosen from it and its projection agree without keeping the lock.
  auto entries =
      with([&](auto& conn, auto& clock) { return store::EntryStore(conn, clock).list_conversation(session); });
  if (!entries) return std::unexpected(storage(entries.error()));
  const ctx::ContextSources io = ctx::store_sources(inputs.objects, state_->images.get());
  auto summaries = summaries_of(*entries, io);
  if (!summaries) return std::unexpected(std::move(summaries.error()));
  auto range = ctx::select_compaction_range(*entries, *summaries, tail_turns);
  if (!range) return std::nullopt;
  std::erase_if(*entries,
                [&](const StoredEntry& e) { return e.turn_seq < range->from_turn || e.turn_seq > range->to_turn; });
  auto messages = ctx::project_context(*entries, inputs.model, io);
  if (!messages) return std::unexpected(std::move(messages.error()));
  return CompactionInput{range->from_turn, range->to_turn, std::move(*messages)};
}

}  // namespace vantro::engine
