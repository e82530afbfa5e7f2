#pragma once
// The session views: stored rows turned into the records the front end shows. Each reads state.db one store
// operation per hold of its lock and keeps no state.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "reply_of.hpp"
#include "vantro/engine/api/session_records.hpp"
#include "vantro/engine/error.hpp"
#include "vantro/engine/operations.hpp"
#include "vantro/store/entry.hpp"
#include "vantro/store/mailbox.hpp"
#include "vantro/store/session.hpp"
#include "vantro/transcript/message_part.hpp"

namespace vantro::state {
class StateDb;
}
namespace vantro::objects {
class ObjectStore;
}

namespace vantro::engine::sessions {

template <class T>
std::expected<T, EngineError> from_store(std::expected<T, store::StoreError> result) {
  if (!result) return std::unexpected(EngineError::store(std::move(result.error())));
  return std::move(*result);
}

// The row, or not found as "session {id}".
[[nodiscard]] std::expected<store::SessionRow, EngineError> session_or_not_found(const state::StateDb& db,
                                                                                 const common::SessionId& id);

// The summary with the session's own statistics read here, or with the given ones (none: no entries).
[[nodiscard]] std::expected<api::SessionSummary, EngineError> session_summary(const state::StateDb& db,
                                                                              const store::SessionRow& row);
[[nodiscard]] std::expected<api::SessionSummary, EngineError> session_summary(
    const state::StateDb& db, const store::SessionRow& row, const std::optional<store::SessionStats>& stats);

// A page of the transcript counted in turns (see store::EntrySearch::turn_window), each turn but the running
// one followed by its end.
[[nodiscard]] std::expected<api::TranscriptPage, EngineError> transcript_page(
    const state::StateDb& db, const objects::ObjectStore& objects, const common::SessionId& session,
    std::optional<std::uint32_t> after_turn_seq, std::optional<std::uint32_t> offset,
    std::optional<std::uint32_t> limit, const std::optional<common::TurnId>& running);

// The texts of the text parts, joined with one space.
std::string parts_text(const std::vector<transcript::MessagePart>& parts);

// How a waiting submission shows a stored part: skills and task updates as text, files and attachments as
// the transcript shows them.
api::TranscriptPart pending_part_view(const transcript::MessagePart& part);

// A mailbox row as a pending submission; parts that cannot be read show as none.
api::PendingSubmission pending_submission(const store::MailboxRow& row);

// Instants as the records carry them.
codec::Timestamp wire_time(store::Timestamp t);

}  // namespace vantro::engine::sessions
