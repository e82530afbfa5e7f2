#include "interrupted_end.hpp"

#include "vantro/agent/loop_store.hpp"
#include "vantro/agent/new_entry.hpp"
#include "vantro/codec/parse.hpp"
#include "vantro/state/state_db.hpp"
#include "vantro/store/entry.hpp"
#include "vantro/store/lock.hpp"
#include "vantro/telemetry/logging.hpp"
#include "vantro/transcript/entry_builders.hpp"
#include "log_target.hpp"

namespace vantro::engine {
namespace {

bool is_stored_end(const store::StoredEntry& entry) {
  if (entry.kind != store::EntryKind::Event || entry.round_id) return false;
  auto data = codec::parse_json(entry.data);
  return data && transcript::is_turn_end(*data);
}

}  // namespace

void store_interrupted_end(const state::StateDb& db, const store::SessionLock& lock) {
  auto fail = [&](const std::string& why) {
    telemetry::log(telemetry::Level::warn, kEngineLogTarget, "the interrupted turn's end was not stored: " + why,
                   {{"session", lock.session_id.to_string()}, {"turn", lock.turn_id.to_string()}});
  };
  auto last = agent::max_turn_seq_locked(db, lock.session_id);
  if (!last) return fail(last.error().message());
  if (*last < 1) return;
  auto rows = db.with([&](auto& conn, auto& clock) {
    return store::EntryStore(conn, clock).list_turns(lock.session_id, *last, *last);
  });
  if (!rows) return fail(rows.error().message());
  bool ran = false;
  for (const store::StoredEntry& entry : *rows) {
    if (entry.turn_id != lock.turn_id) continue;
    if (is_stored_end(entry)) return;
    ran = true;
  }
  if (!ran) return;
  const transcript::EntryDraft draft = transcript::turn_end_event(lock.session_id, lock.turn_id, *last, "interrupted");
  if (auto stored = db.entry_insert(agent::new_entry_from(draft)); !stored) fail(stored.error().message());
}

}  // namespace vantro::engine
