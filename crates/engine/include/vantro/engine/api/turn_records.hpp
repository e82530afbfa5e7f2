#pragma once
// The records of the turn operations (submit, control, turn_state) and of the queued submissions that
// session views show. The same JSON form crosses every boundary: readers take an object or a positional
// array, and a field written only when present reads null as absent. Identifiers travel as text here; the
// operations parse them and report a malformed one as an invalid argument.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vantro/agent/stream_event.hpp"
#include "vantro/codec/declared_codec.hpp"
#include "vantro/codec/describe.hpp"
#include "vantro/codec/timestamp.hpp"
#include "vantro/config/codecs.hpp"
#include "vantro/engine/api/transcript_records.hpp"
#include "vantro/transcript/interaction.hpp"
#include "vantro/transcript/message_part.hpp"

namespace vantro::engine::api {

// What to do with a message while a turn of the session runs: inject it at the next round boundary, or
// hold it until the turn ends.
enum class Delivery { steer, queue };
constexpr auto describe(codec::tag_t<Delivery>) { return codec::unit_enum<Delivery>("Delivery", "steer", "queue"); }

// `model_default` leaves reasoning at the model's own setting.
enum class ThinkingMode { on, off, model_default };
constexpr auto describe(codec::tag_t<ThinkingMode>) {
  return codec::unit_enum<ThinkingMode>("ThinkingMode", "on", "off", "default");
}

struct ThinkingIntent {
  ThinkingMode mode = ThinkingMode::model_default;
  std::optional<config::Effort> effort{};
  std::optional<std::uint32_t> budget_tokens{};
  friend bool operator==(const ThinkingIntent&, const ThinkingIntent&) = default;
};
constexpr auto describe(codec::tag_t<ThinkingIntent>) {
  using namespace codec;
  using T = ThinkingIntent;
  return record<T>("ThinkingIntent", required("mode", &T::mode), omissible("effort", &T::effort),
                   omissible("budget_tokens", &T::budget_tokens));
}

// What a client hands to submit. The engine assigns its own submission id; the client's is read only.
struct Submission {
  std::string submission_id{};
  std::string session_id{};
  std::string client_request_id{};
  std::vector<transcript::MessagePart> parts{};
  Delivery delivery = Delivery::queue;
  std::optional<std::string> model_ref{};
  std::optional<ThinkingIntent> thinking{};
  friend bool operator==(const Submission&, const Submission&) = default;
};
constexpr auto describe(codec::tag_t<Submission>) {
  using namespace codec;
  using S = Submission;
  // The parts are buffered before they are read, so that a part may name its kind by position.
  return record<S>("Submission", required("submission_id", &S::submission_id), required("session_id", &S::session_id),
                   required("client_request_id", &S::client_request_id), required("parts", &S::parts).read_buffered(),
                   required("delivery", &S::delivery), omissible("model_ref", &S::model_ref),
                   omissible("thinking", &S::thinking));
}

namespace submit_ack {
struct Accepted {
  std::string submission_id{};
  std::optional<std::string> started_turn_id{};
  std::optional<std::string> notice{};  // stored, but no turn could start
  friend bool operator==(const Accepted&, const Accepted&) = default;
};
constexpr auto describe(codec::tag_t<Accepted>) {
  using namespace codec;
  return record<Accepted>("Accepted", required("submission_id", &Accepted::submission_id),
                          omissible("started_turn_id", &Accepted::started_turn_id),
                          omissible("notice", &Accepted::notice));
}
// The same (session, client request id) was accepted before, under this id.
struct Duplicate {
  std::string submission_id{};
  friend bool operator==(const Duplicate&, const Duplicate&) = default;
};
constexpr auto describe(codec::tag_t<Duplicate>) {
  return codec::record<Duplicate>("Duplicate", codec::required("submission_id", &Duplicate::submission_id));
}
// Never produced by this engine; clients still read it.
struct UnsupportedInput {
  std::vector<std::string> missing_capabilities{};
  std::vector<std::string> suggested_models{};
  friend bool operator==(const UnsupportedInput&, const UnsupportedInput&) = default;
};
constexpr auto describe(codec::tag_t<UnsupportedInput>) {
  using namespace codec;
  using U = UnsupportedInput;
  return record<U>("UnsupportedInput", required("missing_capabilities", &U::missing_capabilities),
                   required("suggested_models", &U::suggested_models));
}
// Nothing was stored.
struct Rejected {
  std::string reason{};
  friend bool operator==(const Rejected&, const Rejected&) = default;
};
constexpr auto describe(codec::tag_t<Rejected>) {
  return codec::record<Rejected>("Rejected", codec::required("reason", &Rejected::reason));
}
}  // namespace submit_ack

struct SubmitAck
    : std::variant<submit_ack::Accepted, submit_ack::Duplicate, submit_ack::UnsupportedInput, submit_ack::Rejected> {
  using variant::variant;
};
constexpr auto describe(codec::tag_t<SubmitAck>) {
  using namespace codec;
  using namespace submit_ack;
  return internally_tagged<SubmitAck>("SubmitAck", "status", variant<Accepted>("accepted"),
                                      variant<Duplicate>("duplicate"), variant<UnsupportedInput>("unsupported_input"),
                                      variant<Rejected>("rejected"));
}

namespace command {
struct CancelTurn {
  std::string turn_id{};
  friend bool operator==(const CancelTurn&, const CancelTurn&) = default;
};
constexpr auto describe(codec::tag_t<CancelTurn>) {
  return codec::record<CancelTurn>("CancelTurn", codec::required("turn_id", &CancelTurn::turn_id));
}
struct CompactContext {
  std::string session_id{};
  friend bool operator==(const CompactContext&, const CompactContext&) = default;
};
constexpr auto describe(codec::tag_t<CompactContext>) {
  return codec::record<CompactContext>("CompactContext", codec::required("session_id", &CompactContext::session_id));
}
struct AnswerInteraction {
  std::string interaction_id{};
  transcript::InteractionDecision decision{};
  friend bool operator==(const AnswerInteraction&, const AnswerInteraction&) = default;
};
constexpr auto describe(codec::tag_t<AnswerInteraction>) {
  using namespace codec;
  using A = AnswerInteraction;
  return record<A>("AnswerInteraction", required("interaction_id", &A::interaction_id),
                   required("decision", &A::decision));
}
struct RetargetSubmission {
  std::string submission_id{};
  Delivery delivery = Delivery::queue;
  friend bool operator==(const RetargetSubmission&, const RetargetSubmission&) = default;
};
constexpr auto describe(codec::tag_t<RetargetSubmission>) {
  using namespace codec;
  using R = RetargetSubmission;
  return record<R>("RetargetSubmission", required("submission_id", &R::submission_id),
                   required("delivery", &R::delivery));
}
struct CancelSubmission {
  std::string submission_id{};
  friend bool operator==(const CancelSubmission&, const CancelSubmission&) = default;
};
constexpr auto describe(codec::tag_t<CancelSubmission>) {
  return codec::record<CancelSubmission>("CancelSubmission",
                                         codec::required("submission_id", &CancelSubmission::submission_id));
}
// Rewind and fork keep the turns up to and including this turn sequence number.
struct Rewind {
  std::string session_id{};
  std::uint32_t keep_through_turn = 0;
  friend bool operator==(const Rewind&, const Rewind&) = default;
};
constexpr auto describe(codec::tag_t<Rewind>) {
  using namespace codec;
  return record<Rewind>("Rewind", required("session_id", &Rewind::session_id),
                        required("keep_through_turn", &Rewind::keep_through_turn));
}
struct Fork {
  std::string session_id{};
  std::uint32_t keep_through_turn = 0;
  friend bool operator==(const Fork&, const Fork&) = default;
};
constexpr auto describe(codec::tag_t<Fork>) {
  using namespace codec;
  return record<Fork>("Fork", required("session_id", &Fork::session_id),
                      required("keep_through_turn", &Fork::keep_through_turn));
}
}  // namespace command

struct Command : std::variant<command::CancelTurn, command::CompactContext, command::AnswerInteraction,
                              command::RetargetSubmission, command::CancelSubmission, command::Rewind, command::Fork> {
  using variant::variant;
};
constexpr auto describe(codec::tag_t<Command>) {
  using namespace codec;
  using namespace command;
  return internally_tagged<Command>(
      "Command", "command", variant<CancelTurn>("cancel_turn"), variant<CompactContext>("compact_context"),
      variant<AnswerInteraction>("answer_interaction"), variant<RetargetSubmission>("retarget_submission"),
      variant<CancelSubmission>("cancel_submission"), variant<Rewind>("rewind"), variant<Fork>("fork"));
}

enum class TurnPhase { running, awaiting_input, ended };
constexpr auto describe(codec::tag_t<TurnPhase>) {
  return codec::unit_enum<TurnPhase>("TurnPhase", "running", "awaiting_input", "ended");
}

// The question a turn waits on.
struct PendingInteraction {
  std::string interaction_id{};
  transcript::InteractionBody body{};
  codec::Timestamp asked_at{};
  friend bool operator==(const PendingInteraction&, const PendingInteraction&) = default;
};
constexpr auto describe(codec::tag_t<PendingInteraction>) {
  using namespace codec;
  using P = PendingInteraction;
  return record<P>("PendingInteraction", required("interaction_id", &P::interaction_id), required("body", &P::body),
                   required("asked_at", &P::asked_at));
}

// A running turn has no end time and no status; its statistics are always written.
struct TurnState {
  common::TurnId turn_id{};
  common::SessionId session_id{};
  TurnPhase phase = TurnPhase::running;
  codec::Timestamp started_at{};
  std::optional<codec::Timestamp> ended_at{};
  std::optional<agent::TurnStatus> status{};
  agent::TurnStats stats{};
  std::optional<PendingInteraction> pending_interaction{};
  friend bool operator==(const TurnState&, const TurnState&) = default;
};
constexpr auto describe(codec::tag_t<TurnState>) {
  using namespace codec;
  using T = TurnState;
  return record<T>("TurnState", required("turn_id", &T::turn_id), required("session_id", &T::session_id),
                   required("phase", &T::phase), required("started_at", &T::started_at),
                   omissible("ended_at", &T::ended_at), omissible("status", &T::status), required("stats", &T::stats),
                   omissible("pending_interaction", &T::pending_interaction));
}

// Who posted a queued submission: background tasks post rows with a task_update part.
enum class SubmissionOrigin { user, task };
constexpr auto describe(codec::tag_t<SubmissionOrigin>) {
  return codec::unit_enum<SubmissionOrigin>("SubmissionOrigin", "user", "task");
}

// A stored submission that no turn has taken yet.
struct PendingSubmission {
  std::string submission_id{};
  std::vector<TranscriptPart> parts{};
  SubmissionOrigin origin = SubmissionOrigin::user;
  std::optional<std::string> model_ref{};
  Delivery delivery = Delivery::queue;
  codec::Timestamp queued_at{};
  friend bool operator==(const PendingSubmission&, const PendingSubmission&) = default;
};
constexpr auto describe(codec::tag_t<PendingSubmission>) {
  using namespace codec;
  using P = PendingSubmission;
  return record<P>("PendingSubmission", required("submission_id", &P::submission_id), required("parts", &P::parts),
                   required("origin", &P::origin), omissible("model_ref", &P::model_ref),
                   required("delivery", &P::delivery), required("queued_at", &P::queued_at));
}

// task when one of the parts is a task_update part, else user.
inline SubmissionOrigin origin_of(const std::vector<transcript::MessagePart>& parts) {
  for (const auto& part : parts)
    if (std::holds_alternative<transcript::message_part::TaskUpdate>(part)) return SubmissionOrigin::task;
  return SubmissionOrigin::user;
}

}  // namespace vantro::engine::api

// Their codecs are compiled once, in the engine (src/api/, one source per group of headers).
VANTRO_CODEC_DECLARE(vantro::engine::api::ThinkingIntent);
VANTRO_CODEC_DECLARE(vantro::engine::api::Submission);
VANTRO_CODEC_DECLARE(vantro::engine::api::SubmitAck);
VANTRO_CODEC_DECLARE(vantro::engine::api::Command);
VANTRO_CODEC_DECLARE(vantro::engine::api::PendingInteraction);
VANTRO_CODEC_DECLARE(vantro::engine::api::TurnState);
VANTRO_CODEC_DECLARE(vantro::engine::api::PendingSubmission);
