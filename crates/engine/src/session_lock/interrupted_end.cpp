#include "interrupted_end.hpp"

#include "vantro/agent/new_entry.hpp"
#include "vantro/codec/parse.hpp"
#include "vantro/state/state_db.hpp"
#include "vantro/store/entry.hpp"
#include "vantro/store/lock.hpp"
#include "vantro/store/sqlite.hpp"
#include "vantro/transcript/entry_builders.hpp"

namespace vantro::engine {
namespace {

bool is_stored_end(const store::StoredEntry& entry) {
  if (entry.kind != store::EntryKind::Event || entry.round_id) return false;
  auto data = codec::parse_json(entry.data);
  return data && transcript::is_turn_end(*data);
}

}  // namespace

std::expected<void, store::StoreError> store_interrupted_end(store::sqlite::Connection& conn,
                                                             const common::Clock& clock,
                                                             const store::SessionLock& lock) {
  store::EntryStore entries(conn, clock);
  auto next = entries.next_turn_seq(lock.session_id);
  if (!next) return std::unexpected(std::move(next.error()));
  const std::int64_t last = *next - 1;
  if (last < 1) return {};
  auto rows = entries.list_turns(lock.session_id, last, last);
  if (!rows) return std::unexpected(std::move(rows.error()));
  if (rows->empty()) return {};
  for (const store::StoredEntry& entry : *rows)
    if (is_stored_end(entry)) return {};
  const transcript::EntryDraft draft =
      transcript::turn_end_event(lock.session_id, rows->front().turn_id, last, "interrupted");
  auto stored = entries.insert(agent::new_entry_from(draft), false);
  if (!stored) return std::unexpected(std::move(stored.error()));
  return {};
}

std::expected<bool, store::StoreError> release_with_interrupted_end(const state::StateDb& db,
                                                                    const store::SessionLock& lock) {
  return db.with([&](auto& conn, auto& clock) -> std::expected<bool, store::StoreError> {
    auto tx = store::sqlite::Transaction::begin(conn);
    if (!tx) return std::unexpected(store::StoreError::sqlite(std::move(tx.error())));
    auto released = store::LockStore(conn, clock).release(lock.session_id, lock.holder_id);
    if (!released || !*released) return released;
    if (auto ended = store_interrupted_end(conn, clock, lock); !ended) return std::unexpected(std::move(ended.error()));
    if (auto done = tx->commit(); !done) return std::unexpected(store::StoreError::sqlite(std::move(done.error())));
    return true;
  });
}

}  // namespace vantro::engine
