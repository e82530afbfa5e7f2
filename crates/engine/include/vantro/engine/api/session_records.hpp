#pragma once
// Requests and replies of the session operations of the engine interface. The records that name a
// workspace (a selector or its summary) have no JSON form here yet; the others are declared.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vantro/codec/describe.hpp"
#include "vantro/codec/document.hpp"
#include "vantro/common/ids.hpp"
#include "vantro/common/ids_json.hpp"
#include "vantro/engine/api/transcript_records.hpp"
#include "vantro/engine/api/turn_records.hpp"
#include "vantro/engine/api/workspace_records.hpp"

namespace vantro::engine::api {

// Task sessions are never listed; sub-agent and archived sessions only when asked for.
struct SessionListReq {
  WorkspaceSelector workspace{};
  bool include_sub_agents = false;
  bool include_archived = false;
  std::optional<std::uint32_t> limit{};
  std::optional<std::uint32_t> offset{};
};

// Who set a session's title; a later source of lower rank never replaces it.
enum class TitleSource { draft, model, user };
constexpr auto describe(codec::tag_t<TitleSource>) {
  return codec::unit_enum<TitleSource>("TitleSource", "draft", "model", "user");
}

// One session as lists show it. `last_message_at` and `turn_count` count entries that are not events;
// `live_turn_id` is the turn holding the session's lock.
struct SessionSummary {
  common::SessionId session_id{};
  common::WorkspaceId workspace_id{};
  std::vector<std::string> agent_paths{};
  std::optional<std::string> title{};
  std::optional<TitleSource> title_source{};
  std::optional<std::string> model_ref{};
  std::string created_at{};
  std::string updated_at{};
  std::optional<std::string> last_message_at{};
  std::uint32_t turn_count = 0;
  std::optional<common::TurnId> live_turn_id{};
  std::optional<std::string> archived_at{};
  friend bool operator==(const SessionSummary&, const SessionSummary&) = default;
};
constexpr auto describe(codec::tag_t<SessionSummary>) {
  using namespace codec;
  using S = SessionSummary;
  return record<S>("SessionSummary", required("session_id", &S::session_id), required("workspace_id", &S::workspace_id),
                   required("agent_paths", &S::agent_paths), optional("title", &S::title),
                   optional("title_source", &S::title_source), optional("model_ref", &S::model_ref),
                   required("created_at", &S::created_at), required("updated_at", &S::updated_at),
                   optional("last_message_at", &S::last_message_at), required("turn_count", &S::turn_count),
                   optional("live_turn_id", &S::live_turn_id), optional("archived_at", &S::archived_at));
}

// Where the model of the next turn comes from.
enum class ModelSelectionSource { session, default_model, first_usable, none };
constexpr auto describe(codec::tag_t<ModelSelectionSource>) {
  return codec::unit_enum<ModelSelectionSource>("ModelSelectionSource", "session", "default", "first_usable", "none");
}

// Which model the next turn of a session would use.
struct ModelSelection {
  std::optional<std::string> model_ref{};
  ModelSelectionSource source = ModelSelectionSource::none;
  bool models_configured = false;
  bool has_usable_credential = false;
  friend bool operator==(const ModelSelection&, const ModelSelection&) = default;
};
constexpr auto describe(codec::tag_t<ModelSelection>) {
  using namespace codec;
  using M = ModelSelection;
  return record<M>("ModelSelection", optional("model_ref", &M::model_ref), required("source", &M::source),
                   required("models_configured", &M::models_configured),
                   required("has_usable_credential", &M::has_usable_credential));
}
struct SessionOpenReq {
  WorkspaceSelector workspace{};
  std::optional<common::SessionId> session_id{};
};
// `exec_cwd` is the session's own working folder, else the workspace root; `turn` is the running turn.
struct SessionOpened {
  SessionSummary session{};
  WorkspaceSummary workspace{};
  std::string exec_cwd{};
  std::optional<common::TurnId> last_turn_id{};
  std::optional<TurnState> turn{};
  std::vector<PendingSubmission> pending_submissions{};
  ModelSelection model{};
  bool edit_protection = false;
};
struct SessionRenameReq {
  common::SessionId session_id{};
  std::string title{};
};
// Without a workspace and a session, every workspace that is not hidden is searched.
struct SessionSearchReq {
  std::optional<WorkspaceSelector> workspace{};
  std::optional<common::SessionId> session_id{};
  std::string query{};
  std::optional<std::uint32_t> limit{};
};
struct SessionSearchHit {
  SessionSummary session{};
  std::uint32_t turn_seq = 0;
  std::string kind{};  // "user", "text" or "steering"
  std::string at{};
  std::string snippet{};
};
struct TranscriptReq {
  common::SessionId session_id{};
  std::optional<std::uint32_t> after_turn_seq{};
  std::optional<std::uint32_t> offset{};
  std::optional<std::uint32_t> limit{};
};

}  // namespace vantro::engine::api
