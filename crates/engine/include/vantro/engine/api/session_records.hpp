#pragma once
// Requests and replies of the session and turn operations of the engine interface. Parts of a reply that
// the sessions service and the turn dispatcher alone give meaning to travel as JSON values.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vantro/codec/document.hpp"
#include "vantro/common/ids.hpp"
#include "vantro/transcript/interaction.hpp"
#include "vantro/transcript/message_part.hpp"
#include "vantro/engine/api/workspace_records.hpp"

namespace vantro::engine::api {

struct SessionListReq {
  WorkspaceSelector workspace{};
  std::optional<std::uint32_t> limit{};
  std::optional<std::uint32_t> offset{};
};
struct SessionSummary {
  common::SessionId session_id{};
  common::WorkspaceId workspace_id{};
  std::string title{};
  std::string created_at{};
  std::string updated_at{};
  std::optional<std::string> model_ref{};
};
struct SessionOpenReq {
  WorkspaceSelector workspace{};
  std::optional<common::SessionId> session_id{};
};
struct SessionOpened {
  SessionSummary session{};
  WorkspaceSummary workspace{};
  std::string exec_cwd{};
  std::optional<common::TurnId> last_turn_id{};
  codec::JsonDocument pending_submissions{};
  codec::JsonDocument model{};
  codec::JsonDocument edit_protection{};
  codec::JsonDocument turn{};
};
struct SessionRenameReq {
  common::SessionId session_id{};
  std::string title{};
};
struct SessionSearchReq {
  WorkspaceSelector workspace{};
  std::optional<common::SessionId> session_id{};
  std::string query{};
  std::optional<std::uint32_t> limit{};
};
struct SessionSearchHit {
  SessionSummary session{};
  std::uint32_t turn_seq = 0;
  std::string kind{};
  std::string at{};
  std::string snippet{};
};
struct TranscriptReq {
  common::SessionId session_id{};
  std::optional<std::uint32_t> after_turn_seq{};
  std::optional<std::uint32_t> offset{};
  std::optional<std::uint32_t> limit{};
};
struct TranscriptEntry {
  common::EntryId entry_id{};
  common::TurnId turn_id{};
  std::uint32_t turn_seq = 0;
  std::optional<common::RoundId> round_id{};
  std::optional<std::uint32_t> round_seq{};
  std::string at{};
  codec::JsonDocument agent{};
  codec::JsonDocument body{};
};
struct TranscriptPage {
  std::vector<TranscriptEntry> items{};
  std::uint64_t total = 0;
};

// What to do with a message while a turn of the session runs.
enum class Delivery { queue, steer, interrupt };

struct Submission {
  std::string submission_id{};
  std::string session_id{};
  std::string client_request_id{};
  std::vector<transcript::MessagePart> parts{};
  Delivery delivery = Delivery::queue;
  std::optional<std::string> model_ref{};
  codec::JsonDocument thinking{};
};

namespace submit_ack {
struct Accepted {
  std::string submission_id{};
  std::optional<std::string> started_turn_id{};
  std::optional<std::string> notice{};
};
struct Duplicate {
  std::string submission_id{};
};
struct UnsupportedInput {
  std::vector<std::string> missing_capabilities{};
  std::vector<std::string> suggested_models{};
};
struct Rejected {
  std::string reason{};
};
}  // namespace submit_ack
using SubmitAck =
    std::variant<submit_ack::Accepted, submit_ack::Duplicate, submit_ack::UnsupportedInput, submit_ack::Rejected>;

namespace command {
struct CancelTurn {
  std::string turn_id{};
};
struct CompactContext {
  std::string session_id{};
};
struct AnswerInteraction {
  std::string interaction_id{};
  transcript::InteractionDecision decision{};
};
struct RetargetSubmission {
  std::string submission_id{};
  Delivery delivery = Delivery::queue;
};
struct CancelSubmission {
  std::string submission_id{};
};
struct Rewind {
  std::string session_id{};
  std::uint32_t keep_through_turn = 0;
};
struct Fork {
  std::string session_id{};
  std::uint32_t keep_through_turn = 0;
};
}  // namespace command
using Command = std::variant<command::CancelTurn, command::CompactContext, command::AnswerInteraction,
                             command::RetargetSubmission, command::CancelSubmission, command::Rewind, command::Fork>;

enum class TurnPhase { running, awaiting_input, ended };

struct TurnState {
  std::string turn_id{};
  std::string session_id{};
  TurnPhase phase = TurnPhase::running;
  std::string started_at{};
  std::optional<std::string> ended_at{};
  codec::JsonDocument status{};
  codec::JsonDocument stats{};
  codec::JsonDocument pending_interaction{};
};

}  // namespace vantro::engine::api
