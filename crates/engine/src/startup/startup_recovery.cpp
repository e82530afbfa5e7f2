#include "vantro/engine/startup_recovery.hpp"

#include <chrono>

#include "vantro/agent/new_entry.hpp"
#include "vantro/codec/timestamp.hpp"
#include "vantro/codec/writer.hpp"
#include "vantro/common/process_ledger.hpp"
#include "vantro/transcript/entry_builders.hpp"
#include "vantro/transcript/interaction.hpp"
#include "vantro/state/state_db.hpp"
#include "vantro/store/entry.hpp"
#include "vantro/store/lock.hpp"
#include "vantro/telemetry/logging.hpp"
#include "log_target.hpp"
#include "session_lock/interrupted_end.hpp"

namespace vantro::engine {
namespace {

// A question nobody will answer: cancelled, with the reason beside the decision.
store::NewEntry closing_entry(const store::OpenInteraction& open) {
  const transcript::InteractionDecision cancelled{transcript::interaction_decision::Cancelled{}};
  transcript::EntryDraft draft = transcript::interaction_response_data(
      open.entry.session_id, open.entry.turn_id, open.entry.turn_seq, open.interaction_id, cancelled);
  draft.data["reason"] = codec::JsonDocument("interrupted_at_startup");
  return agent::new_entry_from(draft);
}

}  // namespace

std::expected<RecoveryCounts, EngineError> startup_recovery(const state::StateDb& db) {
  RecoveryCounts counts;
  const store::Timestamp now = std::chrono::time_point_cast<std::chrono::nanoseconds>(db.clock().now());
  auto stale = db.stale_session_locks(now);
  if (!stale) return std::unexpected(EngineError::store(std::move(stale.error())));
  for (const auto& lock : *stale) {
    auto released = release_with_interrupted_end(db, lock);
    if (!released) {
      telemetry::log(telemetry::Level::warn, kEngineLogTarget, "释放陈旧锁失败：" + released.error().message());
      continue;
    }
    if (!*released) continue;
    ++counts.locks;
    telemetry::log(telemetry::Level::info, kEngineLogTarget, "释放上次运行留下的会话锁（心跳已停）",
                   {{"session", lock.session_id.to_string()},
                    {"holder", lock.holder_kind.value_or("?")},
                    {"pid", std::to_string(lock.pid)}});
  }
  auto open = db.open_interactions();
  if (!open) return std::unexpected(EngineError::store(std::move(open.error())));
  for (const auto& interaction : *open) {
    const std::string session = interaction.entry.session_id.to_string();
    // A live lock: a turn of that session, maybe in another process, may still wait for this answer.
    auto lock = db.session_lock_get(interaction.entry.session_id);
    if (!lock) {
      telemetry::log(telemetry::Level::warn, kEngineLogTarget, "查不到会话锁，跳过收尾：" + lock.error().message());
      continue;
    }
    if (*lock && !store::LockStore::is_abandoned(**lock, now)) continue;
    auto closed = db.entry_insert(closing_entry(interaction));
    if (!closed) {
      telemetry::log(telemetry::Level::warn, kEngineLogTarget, "确认框收尾失败：" + closed.error().message());
      continue;
    }
    ++counts.interactions;
    telemetry::log(telemetry::Level::info, kEngineLogTarget, "上次运行留下的确认框已收尾（没人在等它）",
                   {{"session", session}, {"interaction", interaction.interaction_id}});
  }
  return counts;
}

std::expected<std::uint64_t, std::string> recover_leftover_processes(const state::StateDb& db) {
  auto rows = db.process_groups();
  if (!rows) return std::unexpected(rows.error().message());
  std::uint64_t ended = 0;
  for (const store::ProcessGroupRow& row : *rows) {
    const common::LeftoverGroup found = common::end_leftover_group(row.mark);
    if (found == common::LeftoverGroup::OwnerRunning) continue;
    if (found == common::LeftoverGroup::Ended) {
      ++ended;
      telemetry::log(telemetry::Level::info, kEngineLogTarget,
                     "ended the processes of a command that a previous run left",
                     {{"pgid", std::to_string(row.mark.group)}});
    }
    auto erased = db.process_group_erase(row.id);
    if (!erased) return std::unexpected(erased.error().message());
  }
  return ended;
}

}  // namespace vantro::engine
