// Context projection through the handle: entries read under the lock, projected outside it, cached.

#include <fmt/format.h>

#include "vantro/core/context/compaction_input.hpp"
#include "vantro/core/context/image.hpp"
#include "vantro/core/context/projection.hpp"
#include "vantro/core/context/projection_cache.hpp"
#include "vantro/core/summary.hpp"
#include "vantro/engine/db.hpp"

namespace vantro::engine {

namespace ctx = core::context;
using core::CoreError;
using store::StoredEntry;

namespace {

CoreError storage(const store::StoreError& e) { return CoreError::storage(e.message()); }

// The session's newest entry of any kind; seq 0 and no identifier for a session without entries.
std::expected<ctx::LastEntry, CoreError> last_entry(store::sqlite::Connection& conn, const common::SessionId& session) {
  auto stmt = conn.prepare_cached(
      "SELECT seq, entry_id FROM session_entry WHERE session_id = :session_id ORDER BY seq DESC LIMIT 1");
  auto fail = [](const store::sqlite::SqliteError& e) { return std::unexpected(CoreError::storage(e.message())); };
  if (!stmt) return fail(stmt.error());
  if (auto b = (*stmt)->bind(":session_id", session.to_string()); !b) return fail(b.error());
  auto row = (*stmt)->step();
  if (!row) return fail(row.error());
  if (!*row) return ctx::LastEntry{};
  auto seq = (*stmt)->int64(0);
  auto id = (*stmt)->text(1);
  if (!seq) return fail(seq.error());
  if (!id) return fail(id.error());
  return ctx::LastEntry{*seq, std::string(*id)};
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

struct Snapshot {
  ctx::LastEntry last;
  std::vector<StoredEntry> entries;
};

}  // namespace

std::expected<ProjectedMessages, CoreError> Db::project_conversation(const common::SessionId& session,
                                                                     const ProjectionInputs& inputs) const {
  const ctx::ProjectionKey key{session.to_string(), "conversation", inputs.model};
  const ctx::ContextSources io = ctx::store_sources(inputs.objects, state_->images.get());
  ProjectedMessages cached;
  auto read = with([&](auto& conn, auto& clock) -> std::expected<Snapshot, CoreError> {
    auto last = last_entry(conn, session);
    if (!last) return std::unexpected(std::move(last.error()));
    if ((cached = state_->projections->find(key, *last))) return Snapshot{*last, {}};
    auto entries = store::EntryStore(conn, clock).list_conversation(session);
    if (!entries) return std::unexpected(storage(entries.error()));
    return Snapshot{*last, std::move(*entries)};
  });
  if (!read) return std::unexpected(std::move(read.error()));
  if (cached) return cached;
  auto messages = ctx::project_context(read->entries, inputs.model, io);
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
  // The summaries decide which entries to read, so they are read in the same hold as the entries.
  auto read = with([&](auto& conn, auto& clock) -> std::expected<Snapshot, CoreError> {
    auto last = last_entry(conn, session);
    if (!last) return std::unexpected(std::move(last.error()));
    if ((cached = state_->projections->find(key, *last))) return Snapshot{*last, {}};
    store::EntryStore store(conn, clock);
    auto compactions = store.list_by_kind(session, core::EntryKind::Compaction);
    if (!compactions) return std::unexpected(storage(compactions.error()));
    auto summaries = summaries_of(*compactions, io);
    if (!summaries) return std::unexpected(std::move(summaries.error()));
    const std::int64_t covered = ctx::summarised_prefix(*summaries);
    auto entries = covered >= 1 ? store.list_conversation_after(session, covered) : store.list_conversation(session);
    if (!entries) return std::unexpected(storage(entries.error()));
    return Snapshot{*last, std::move(*entries)};
  });
  if (!read) return std::unexpected(std::move(read.error()));
  if (cached) return cached;
  auto messages = ctx::project_context(read->entries, inputs.model, io);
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
