// Context projection through the handle: entries read under the lock, projected outside it, cached.

#include <fmt/format.h>

#include "vantro/context/compaction_input.hpp"
#include "vantro/context/image.hpp"
#include "vantro/context/projection.hpp"
#include "vantro/context/projection_cache.hpp"
#include "vantro/context/projection_state.hpp"
#include "vantro/transcript/summary.hpp"
#include "vantro/state/state_db.hpp"

#include <atomic>
#include <span>

#include "conversation_rows.hpp"
#include "entry_handoff.hpp"

namespace vantro::state {

namespace ctx = context;
using store::StoredEntry;
using transcript::CoreError;

namespace {

CoreError storage(const store::StoreError& e) { return CoreError::storage(e.message()); }

using SeqAndId = std::optional<std::pair<std::int64_t, std::string>>;

// The seq and id of the first row `sql` selects for the session, if any.
std::expected<SeqAndId, CoreError> newest(store::sqlite::Connection& conn, const char* sql,
                                          const common::SessionId& session) {
  auto fail = [](const store::sqlite::SqliteError& e) { return std::unexpected(CoreError::storage(e.message())); };
  auto stmt = conn.prepare_cached(sql);
  if (!stmt) return fail(stmt.error());
  if (auto b = (*stmt)->bind(":session_id", session.to_string()); !b) return fail(b.error());
  auto row = (*stmt)->step();
  if (!row) return fail(row.error());
  if (!*row) return SeqAndId();
  auto seq = (*stmt)->int64(0);
  if (!seq) return fail(seq.error());
  auto id = (*stmt)->text(1);
  if (!id) return fail(id.error());
  return SeqAndId(std::in_place, *seq, std::string(*id));
}

// The session's newest entry of any kind and the newest entry of its highest turn; seq 0 and no
// identifiers for a session without entries. Two plain index lookups: one statement joining the two
// made SQLite build and drop temporary tables on every call.
std::expected<ctx::LastEntry, CoreError> last_entry(store::sqlite::Connection& conn, const common::SessionId& session) {
  auto last = newest(conn,
                     "SELECT seq, entry_id FROM session_entry WHERE session_id = :session_id"
                     " ORDER BY seq DESC LIMIT 1",
                     session);
  if (!last) return std::unexpected(std::move(last.error()));
  if (!*last) return ctx::LastEntry{};
  auto top = newest(conn,
                    "SELECT seq, entry_id FROM session_entry WHERE session_id = :session_id"
                    " ORDER BY turn_seq DESC, seq DESC LIMIT 1",
                    session);
  if (!top) return std::unexpected(std::move(top.error()));
  if (!*top) return ctx::LastEntry{};
  return ctx::LastEntry{(*last)->first, std::move((*last)->second), (*top)->first, std::move((*top)->second)};
}

std::expected<std::vector<transcript::Summary>, CoreError> summaries_of(const std::vector<StoredEntry>& entries,
                                                                        const ctx::ContextSources& io) {
  std::vector<transcript::Summary> found;
  for (const StoredEntry& entry : entries) {
    if (entry.kind != transcript::EntryKind::Compaction) continue;
    auto data = io.load_entry_data(entry);
    if (!data) return std::unexpected(std::move(data.error()));
    auto summary = transcript::Summary::deserialize(*data);
    if (!summary)
      return std::unexpected(transcript::unreadable_compaction(entry.entry_id.to_string(), summary.error()));
    found.push_back(std::move(*summary));
  }
  return transcript::keep_outermost_summaries(std::move(found));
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
// cached are read. The rows handed out are never changed while anyone else holds them. Null when the
// handle has not projected the session from scratch before: that projection reads straight from the
// statement, and only a later one (the other view, or one the kept projection cannot serve) keeps rows.
std::expected<ConversationRows, CoreError> conversation_rows(store::sqlite::Connection& conn,
                                                             const common::Clock& clock,
                                                             const common::SessionId& session,
                                                             const ctx::LastEntry& last, ConversationRowCache& cache) {
  const std::string key = session.to_string();
  store::EntryStore store(conn, clock);
  ConversationRows rows;
  auto held = cache.take(key);
  if (!held) return rows;
  if (held->rows) {
    auto same =
        held->through == last ? std::expected<bool, CoreError>(true) : still_in_place(conn, session, held->through);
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

bool kept_before_summaries(const StoredEntry& e) {
  return e.kind == transcript::EntryKind::Compaction || e.kind == transcript::EntryKind::SkillLoad ||
         e.kind == transcript::EntryKind::SkillUnload;
}

// Which entries a view projects: the turn view leaves out the turns that summaries cover without a gap
// from turn 1, except their compactions and skill changes.
enum class View { Conversation, Turn };

std::vector<StoredEntry> entries_of_view(View view, std::span<const StoredEntry> rows,
                                         std::span<const transcript::Summary> summaries) {
  const std::int64_t covered = view == View::Turn ? ctx::summarised_prefix(summaries) : 0;
  std::vector<StoredEntry> kept;
  kept.reserve(rows.size());
  for (const StoredEntry& e : rows)
    if (covered < 1 || e.turn_seq > covered || kept_before_summaries(e)) kept.push_back(e);
  return kept;
}

// What one hold of the lock found: the cached messages, or a kept projection with the entries stored
// after it, or every row of the session.
struct Snapshot {
  ctx::LastEntry last;
  ctx::Projected cached;
  std::optional<ctx::ProjectionCache::Item> kept;
  std::vector<StoredEntry> added;
  ConversationRows rows;
  std::optional<ctx::ProjectionState> streamed;  // projected while the rows were read
};

// What one projection asks for.
struct Request {
  const common::SessionId& session;
  View view;
  const ctx::ProjectionKey& key;
  const ctx::ContextSources& io;
};

// A walk this long decodes its rows on a second thread while the statement steps on; a shorter one is
// not worth the thread. The projection then reads moved data and tool files off the caller's thread, which
// only a store that allows it is asked to do.
constexpr std::int64_t kHandOffAfter = 1000;

bool hand_off(const Request& request, const ctx::LastEntry& last) {
  return request.io.open_off_thread && last.seq >= kHandOffAfter;
}

// The view projected from the statement's rows as they are stepped, none of them kept: the summaries and
// skill changes first, then every row through the projection, the turn view passing over what its
// summaries cover.
std::expected<ctx::ProjectionState, CoreError> project_streamed(store::sqlite::Connection& conn,
                                                                const common::Clock& clock, const Request& request,
                                                                const ctx::LastEntry& last) {
  store::EntryStore store(conn, clock);
  auto front = store.list_conversation_front(request.session);
  if (!front) return std::unexpected(storage(front.error()));
  auto builder = ctx::ProjectionState::Builder::start(*front, request.key.model, request.io);
  if (!builder) return std::unexpected(std::move(builder.error()));
  std::int64_t covered = 0;
  if (request.view == View::Turn) {
    auto summaries = summaries_of(*front, request.io);
    if (!summaries) return std::unexpected(std::move(summaries.error()));
    covered = ctx::summarised_prefix(*summaries);
  }
  std::optional<CoreError> failed;
  const auto add = [&](const StoredEntry& e) {
    auto added = builder->add(e);
    if (!added) failed = std::move(added.error());
    return !failed;
  };
  const auto skipped = [&](const StoredEntry& e) {
    return covered >= 1 && e.turn_seq <= covered && !kept_before_summaries(e);
  };
  std::expected<void, store::StoreError> read;
  if (hand_off(request, last)) {
    EntryHandoff handoff(add);
    read =
        store.each_conversation_entry(request.session, [&](StoredEntry& e) { return skipped(e) || handoff.push(e); });
    handoff.finish();
  } else {
    read = store.each_conversation_entry(request.session, [&](const StoredEntry& e) { return skipped(e) || add(e); });
  }
  // The builder only saw rows read before any that failed: its failure comes first.
  if (failed) return std::unexpected(std::move(*failed));
  if (!read) return std::unexpected(storage(read.error()));
  return std::move(*builder).finish();
}

std::expected<Snapshot, CoreError> snapshot(store::sqlite::Connection& conn, const common::Clock& clock,
                                            const Request& request, ctx::ProjectionCache& projections,
                                            ConversationRowCache& row_cache) {
  const common::SessionId& session = request.session;
  const View view = request.view;
  const ctx::ProjectionKey& key = request.key;
  auto read = read_snapshot(conn);
  if (!read) return std::unexpected(std::move(read.error()));
  Snapshot out;
  auto last = last_entry(conn, session);
  if (!last) return std::unexpected(std::move(last.error()));
  out.last = *last;
  if ((out.cached = projections.find(key, out.last)).messages) return out;
  if (auto kept = projections.take(key)) {
    auto same = still_in_place(conn, session, kept->last);
    if (!same) return std::unexpected(std::move(same.error()));
    if (*same) {
      auto added = store::EntryStore(conn, clock).list_conversation_since(session, kept->last.seq);
      if (!added) return std::unexpected(storage(added.error()));
      out.added = entries_of_view(view, *added, kept->state.summaries());
      if (kept->state.extends_with(out.added)) {
        out.kept = std::move(kept);
        return out;
      }
    }
  }
  auto rows = conversation_rows(conn, clock, session, out.last, row_cache);
  if (!rows) return std::unexpected(std::move(rows.error()));
  out.rows = std::move(*rows);
  if (out.rows) return out;
  auto streamed = project_streamed(conn, clock, request, out.last);
  if (!streamed) return std::unexpected(std::move(streamed.error()));
  out.streamed = std::move(*streamed);
  row_cache.store(key.session, {out.last, nullptr});
  return out;
}

struct Caches {
  ctx::ProjectionCache& projections;
  ConversationRowCache& rows;
  ctx::ImageCache* images;
};

// The view's messages: the cached ones while the session is unchanged; else the kept projection
// extended by the entries stored since, when they only add to it; else a projection from scratch.
std::expected<ctx::Projected, CoreError> project_view(const StateDb& db, View view, const common::SessionId& session,
                                                      const ProjectionInputs& inputs, const Caches& caches) {
  const ctx::ProjectionKey key{session.to_string(), view == View::Turn ? "turn" : "conversation", inputs.model};
  const ctx::ContextSources io = ctx::store_sources(inputs.objects, caches.images);
  auto read = db.with([&](auto& conn, auto& clock) {
    return snapshot(conn, clock, Request{session, view, key, io}, caches.projections, caches.rows);
  });
  if (!read) return std::unexpected(std::move(read.error()));
  if (read->cached.messages) return read->cached;
  auto keep = [&](ctx::ProjectionState state) {
    ctx::Projected projected = state.projected();
    caches.projections.store(key, ctx::ProjectionCache::Item{read->last, std::move(state)});
    return projected;
  };
  if (read->kept) {
    auto& state = read->kept->state;
    if (auto extended = state.extend(read->added, io); !extended) return std::unexpected(std::move(extended.error()));
    return keep(std::move(state));
  }
  if (read->streamed) return keep(std::move(*read->streamed));
  std::vector<StoredEntry> entries;
  bool filtered = false;
  if (view == View::Turn) {
    std::vector<StoredEntry> compactions;
    for (const StoredEntry& e : *read->rows)
      if (e.kind == transcript::EntryKind::Compaction) compactions.push_back(e);
    auto summaries = summaries_of(compactions, io);
    if (!summaries) return std::unexpected(std::move(summaries.error()));
    if ((filtered = ctx::summarised_prefix(*summaries) >= 1)) entries = entries_of_view(view, *read->rows, *summaries);
  }
  auto state =
      ctx::ProjectionState::project(filtered ? std::span<const StoredEntry>(entries) : *read->rows, inputs.model, io);
  if (!state) return std::unexpected(std::move(state.error()));
  return keep(std::move(*state));
}

}  // namespace

std::expected<ProjectedMessages, CoreError> StateDb::project_conversation(const common::SessionId& session,
                                                                          const ProjectionInputs& inputs) const {
  auto projected = project_view(*this, View::Conversation, session, inputs,
                                Caches{*state_->projections, *state_->conversation_rows, state_->images.get()});
  if (!projected) return std::unexpected(std::move(projected.error()));
  return std::move(projected->messages);
}

std::expected<ProjectedMessages, CoreError> StateDb::project_turn(const common::SessionId& session,
                                                                  const ProjectionInputs& inputs) const {
  auto projected = project_turn_revised(session, inputs);
  if (!projected) return std::unexpected(std::move(projected.error()));
  return std::move(projected->messages);
}

std::expected<context::Projected, CoreError> StateDb::project_turn_revised(const common::SessionId& session,
                                                                           const ProjectionInputs& inputs) const {
  return project_view(*this, View::Turn, session, inputs,
                      Caches{*state_->projections, *state_->conversation_rows, state_->images.get()});
}

std::expected<std::optional<CompactionInput>, CoreError> StateDb::project_for_compaction(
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

}  // namespace vantro::state
