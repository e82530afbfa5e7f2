#pragma once
// Requests and replies of the session operations of the engine interface. Optional members and flags that
// are false are left out when written and read back from a missing key, null (optional members only) or
// an array that ends before them.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vantro/codec/declared_codec.hpp"
#include "vantro/codec/describe.hpp"
#include "vantro/codec/timestamp.hpp"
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
constexpr auto describe(codec::tag_t<SessionListReq>) {
  using namespace codec;
  using R = SessionListReq;
  return record<R>("SessionListReq", required("workspace", &R::workspace),
                   omissible("include_sub_agents", &R::include_sub_agents),
                   omissible("include_archived", &R::include_archived), omissible("limit", &R::limit),
                   omissible("offset", &R::offset));
}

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
  codec::Timestamp created_at{};
  codec::Timestamp updated_at{};
  std::optional<codec::Timestamp> last_message_at{};
  std::uint32_t turn_count = 0;
  std::optional<common::TurnId> live_turn_id{};
  std::optional<codec::Timestamp> archived_at{};
  friend bool operator==(const SessionSummary&, const SessionSummary&) = default;
};
constexpr auto describe(codec::tag_t<SessionSummary>) {
  using namespace codec;
  using S = SessionSummary;
  return record<S>("SessionSummary", required("session_id", &S::session_id), required("workspace_id", &S::workspace_id),
                   required("agent_paths", &S::agent_paths), omissible("title", &S::title),
                   omissible("title_source", &S::title_source), omissible("model_ref", &S::model_ref),
                   required("created_at", &S::created_at), required("updated_at", &S::updated_at),
                   omissible("last_message_at", &S::last_message_at), required("turn_count", &S::turn_count),
                   omissible("live_turn_id", &S::live_turn_id), omissible("archived_at", &S::archived_at));
}

// One page of a workspace's sessions; `total` counts them all, before the page was cut.
struct SessionPage {
  std::vector<SessionSummary> items{};
  std::uint64_t total = 0;
  friend bool operator==(const SessionPage&, const SessionPage&) = default;
};
constexpr auto describe(codec::tag_t<SessionPage>) {
  using namespace codec;
  return record<SessionPage>("Page", required("items", &SessionPage::items), required("total", &SessionPage::total));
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
  return record<M>("ModelSelection", omissible("model_ref", &M::model_ref), required("source", &M::source),
                   required("models_configured", &M::models_configured),
                   required("has_usable_credential", &M::has_usable_credential));
}
struct SessionOpenReq {
  WorkspaceSelector workspace{};
  std::optional<common::SessionId> session_id{};
};
constexpr auto describe(codec::tag_t<SessionOpenReq>) {
  using namespace codec;
  using R = SessionOpenReq;
  return record<R>("SessionOpenReq", required("workspace", &R::workspace), omissible("session_id", &R::session_id));
}

// Whether the guard over the session's workspace edits runs, or failed to start.
enum class EditProtection { active, init_failed };
constexpr auto describe(codec::tag_t<EditProtection>) {
  return codec::unit_enum<EditProtection>("EditProtection", "active", "init_failed");
}

// `exec_cwd` is the session's own working folder, else the workspace root; `turn` is the running turn.
struct SessionOpened {
  SessionSummary session{};
  WorkspaceSummary workspace{};
  std::string exec_cwd{};
  std::optional<common::TurnId> last_turn_id{};
  std::optional<TurnState> turn{};
  std::vector<PendingSubmission> pending_submissions{};
  ModelSelection model{};
  EditProtection edit_protection = EditProtection::active;
};
constexpr auto describe(codec::tag_t<SessionOpened>) {
  using namespace codec;
  using R = SessionOpened;
  return record<R>("SessionOpened", required("session", &R::session), required("workspace", &R::workspace),
                   required("exec_cwd", &R::exec_cwd), omissible("last_turn_id", &R::last_turn_id),
                   omissible("turn", &R::turn), omissible("pending_submissions", &R::pending_submissions),
                   required("model", &R::model), required("edit_protection", &R::edit_protection));
}
struct SessionRenameReq {
  common::SessionId session_id{};
  std::string title{};
  friend bool operator==(const SessionRenameReq&, const SessionRenameReq&) = default;
};
constexpr auto describe(codec::tag_t<SessionRenameReq>) {
  using namespace codec;
  using R = SessionRenameReq;
  return record<R>("SessionRenameReq", required("session_id", &R::session_id), required("title", &R::title));
}
// Without a workspace and a session, every workspace that is not hidden is searched.
struct SessionSearchReq {
  std::optional<WorkspaceSelector> workspace{};
  std::optional<common::SessionId> session_id{};
  std::string query{};
  std::optional<std::uint32_t> limit{};
};
constexpr auto describe(codec::tag_t<SessionSearchReq>) {
  using namespace codec;
  using R = SessionSearchReq;
  return record<R>("SessionSearchReq", omissible("workspace", &R::workspace), omissible("session_id", &R::session_id),
                   required("query", &R::query), omissible("limit", &R::limit));
}
// The engine finds user, text and steering entries only.
struct SessionSearchHit {
  SessionSummary session{};
  std::uint32_t turn_seq = 0;
  TranscriptEntryKind kind = TranscriptEntryKind::user;
  codec::Timestamp at{};
  std::string snippet{};
  friend bool operator==(const SessionSearchHit&, const SessionSearchHit&) = default;
};
constexpr auto describe(codec::tag_t<SessionSearchHit>) {
  using namespace codec;
  using R = SessionSearchHit;
  return record<R>("SessionSearchHit", required("session", &R::session), required("turn_seq", &R::turn_seq),
                   required("kind", &R::kind), required("at", &R::at), required("snippet", &R::snippet));
}
struct TranscriptReq {
  common::SessionId session_id{};
  std::optional<std::uint32_t> after_turn_seq{};
  std::optional<std::uint32_t> offset{};
  std::optional<std::uint32_t> limit{};
  friend bool operator==(const TranscriptReq&, const TranscriptReq&) = default;
};
constexpr auto describe(codec::tag_t<TranscriptReq>) {
  using namespace codec;
  using R = TranscriptReq;
  return record<R>("TranscriptReq", required("session_id", &R::session_id),
                   omissible("after_turn_seq", &R::after_turn_seq), omissible("offset", &R::offset),
                   omissible("limit", &R::limit));
}

}  // namespace vantro::engine::api

// Their codecs are compiled once, in the engine (src/api/, one source per group of headers).
VANTRO_CODEC_DECLARE(vantro::engine::api::SessionListReq);
VANTRO_CODEC_DECLARE(vantro::engine::api::SessionSummary);
VANTRO_CODEC_DECLARE(vantro::engine::api::SessionPage);
VANTRO_CODEC_DECLARE(vantro::engine::api::ModelSelection);
VANTRO_CODEC_DECLARE(vantro::engine::api::SessionOpenReq);
VANTRO_CODEC_DECLARE(vantro::engine::api::SessionOpened);
VANTRO_CODEC_DECLARE(vantro::engine::api::SessionRenameReq);
VANTRO_CODEC_DECLARE(vantro::engine::api::SessionSearchReq);
VANTRO_CODEC_DECLARE(vantro::engine::api::SessionSearchHit);
VANTRO_CODEC_DECLARE(vantro::engine::api::TranscriptReq);
