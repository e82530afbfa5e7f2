#pragma once
// Mailbox steering: input that the user submitted to a session while a turn runs joins that turn. The
// steer submissions are taken in arrival order; each becomes entries of the running turn, written in
// one transaction with the deletion of its mailbox row, and is reported by `steering_injected`; one
// `mailbox_consumed` reports them all. Queued submissions stay for the dispatcher.

#include <expected>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "vantro/codec/document.hpp"
#include "vantro/common/ids.hpp"
#include "vantro/agent/loop_error.hpp"
#include "vantro/transcript/message_part.hpp"
#include "vantro/agent/run.hpp"

namespace vantro::agent {

// One item of a submission after intake: a part, or a task update.
using SteeringItem = std::variant<transcript::MessagePart, transcript::TaskUpdatePart>;

// The submission's stored parts (a JSON array of message parts) through the intake rules; parts that do
// not read give the reason (such a row is kept: a newer engine may have written it, and the user is told).
std::expected<std::vector<agent::SteeringItem>, std::string> read_submission_parts(std::string_view parts_json);
// The same with unreadable parts as an empty list.
std::vector<agent::SteeringItem> submission_parts(std::string_view parts_json);
// The notice text for a waiting message whose parts do not read.
std::string unreadable_submission_text(const common::SubmissionId& submission, std::string_view reason);

// Blank text, engine-made skill state and attachments are dropped (the last two with a warning).
std::optional<agent::SteeringItem> admit_mailbox_part(transcript::MessagePart part);

// The content of a `steering_injected` event: the last task update, else the parts' texts joined with
// blanks, else none.
std::optional<SteeringContent> steering_text(const std::vector<agent::SteeringItem>& items);

// Stores the items (at least one) as entries of the turn and deletes the submission's row, together
// or not at all; the first entry's id. A row already gone is the store's not-found failure.
[[nodiscard]] std::expected<common::EntryId, LoopError> store_steering_entries(
    const AgentRun& run, const common::SubmissionId& submission, const common::TurnId& turn, std::int64_t turn_seq,
    const std::vector<agent::SteeringItem>& items);

// Injects the session's steer submissions into the running turn; the ids injected, in order. A skill
// reference that cannot be resolved goes in as the text the user typed, with a warn notice
// "skill_load_failed", instead of failing every later call on the same row. Store failures are
// returned, leaving their row in the mailbox; rows handled before them keep their effects. `taken`, when
// given, receives the rows injected.
[[nodiscard]] std::expected<std::vector<common::SubmissionId>, LoopError> inject_mailbox(
    const AgentRun& run, const TurnContext& context, const common::TurnId& turn, std::int64_t turn_seq,
    std::vector<store::MailboxRow>* taken = nullptr);

// Whether a steer submission waits in the session's mailbox; a store failure answers no.
bool has_pending_steer(const AgentRun& run);

}  // namespace vantro::agent
