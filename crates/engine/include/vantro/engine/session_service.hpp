#pragma once
// The session operations of the engine interface: list, open, transcript pages, rename, delete, model choice
// and search. Every answer is read fresh from state.db, one store operation per hold of its lock; transcript
// pages and the last turn are read by turn window, never the whole session. Search looks substrings up in
// the store's trigram index of entry texts and answers in the order a scan of the transcripts would.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "vantro/engine/services.hpp"

namespace vantro::state {
class StateDb;
}
namespace vantro::objects {
class ObjectStore;
}
namespace vantro::permissions {
class GrantStore;
}

namespace vantro::engine {

class Router;

// The dispatcher's registry of running turns, as the session views read it.
class RunningTurns {
 public:
  virtual ~RunningTurns() = default;
  // The state of the session's unfinished turn, when the registry knows one.
  [[nodiscard]] virtual std::optional<api::TurnState> running_turn_of(const common::SessionId& session) const = 0;
};

// Turns a workspace selector into the workspace's summary (the workspace service's workspace_get).
using WorkspaceResolver = std::function<Reply<api::WorkspaceSummary>(const api::WorkspaceSelector&)>;

// The resolver over state.db alone: an id names a registered workspace ("找不到 workspace {id}" otherwise), a
// path registers its folder on first use; a blank path is "workspace_path_empty".
WorkspaceResolver stored_workspace_resolver(std::shared_ptr<const state::StateDb> db);

struct SessionServiceOptions {
  std::shared_ptr<const state::StateDb> db;
  std::shared_ptr<const objects::ObjectStore> objects;  // payloads of moved entry data
  WorkspaceResolver workspaces;
  std::shared_ptr<const Router> router;                   // none: models are not checked or chosen
  std::shared_ptr<const RunningTurns> running_turns;      // none: no running turn is shown
  std::shared_ptr<const permissions::GrantStore> grants;  // none: no grants folder to remove
  std::filesystem::path attachments_dir;
};

class SessionService final : public SessionApi {
 public:
  explicit SessionService(SessionServiceOptions options);

  [[nodiscard]] Reply<api::SessionPage> session_list(const api::SessionListReq& req) override;
  [[nodiscard]] Reply<api::SessionOpened> session_open(const api::SessionOpenReq& req) override;
  [[nodiscard]] Reply<api::SessionSummary> session_rename(const api::SessionRenameReq& req) override;
  // Refused with session_busy while a turn holds the session or one of its sub-agent sessions.
  [[nodiscard]] Reply<void> session_delete(const common::SessionId& session_id) override;
  // An empty reference (after trimming) unpins the session's model.
  [[nodiscard]] Reply<api::SessionSummary> session_set_model(const common::SessionId& session_id,
                                                             const std::string& model_ref) override;
  [[nodiscard]] Reply<std::vector<api::SessionSearchHit>> session_search(const api::SessionSearchReq& req) override;
  [[nodiscard]] Reply<api::TranscriptPage> session_transcript(const api::TranscriptReq& req) override;

 private:
  SessionServiceOptions options_;
};

}  // namespace vantro::engine
