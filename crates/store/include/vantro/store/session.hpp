#pragma once

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantro/common/ids.hpp"
#include "vantro/store/error.hpp"
#include "vantro/store/timestamp.hpp"

namespace vantro::common {
class Clock;
}

namespace vantro::store {

namespace sqlite {
class Connection;
}

enum class SessionKind { chat, task };
inline constexpr std::array<std::string_view, 2> kSessionKindTexts = {"chat", "task"};

// Where a title came from: a draft may be replaced by anything, a model title only by the user, and a user
// title only by another user title.
enum class TitleSource { draft, model, user };
inline constexpr std::array<std::string_view, 3> kTitleSourceTexts = {"draft", "model", "user"};

struct SessionRow {
  common::SessionId session_id;
  common::WorkspaceId workspace_id;
  SessionKind kind = SessionKind::chat;
  std::optional<std::string> exec_cwd;
  std::string agent;
  std::vector<std::string> agent_paths;  // agent names from the root's to this session's
  std::optional<common::SessionId> parent_session_id;
  common::SessionId root_session_id;
  std::optional<std::string> title;
  std::optional<TitleSource> title_source;
  std::optional<std::string> model_ref;
  Timestamp created_at;
  Timestamp updated_at;
  std::optional<Timestamp> archived_at;

  friend bool operator==(const SessionRow&, const SessionRow&) = default;
};

struct NewSession {
  common::WorkspaceId workspace_id{};
  SessionKind kind = SessionKind::chat;
  std::optional<std::string> exec_cwd{};
  std::optional<std::string> agent{};
  std::optional<std::string> model_ref{};
  std::optional<common::SessionId> parent_session_id{};
};

struct SessionFilter {
  common::WorkspaceId workspace_id{};
  bool include_sub_agents = false;
  bool include_archived = false;
  bool include_task_sessions = false;
};

class SessionStore {
 public:
  SessionStore(sqlite::Connection& conn, const common::Clock& clock) : conn_(conn), clock_(clock) {}

  [[nodiscard]] std::expected<std::optional<SessionRow>, StoreError> get(const common::SessionId& id);
  // The session's own working folder (absent when it has none); NoSuchSession for an unknown session.
  [[nodiscard]] std::expected<std::optional<std::string>, StoreError> exec_cwd(const common::SessionId& id);
  // Newest `updated_at` first.
  [[nodiscard]] std::expected<std::vector<SessionRow>, StoreError> list(const SessionFilter& filter);
  // A sub-agent session takes its parent's workspace, kind and root.
  [[nodiscard]] std::expected<SessionRow, StoreError> create(const NewSession& session);
  // Whether the title was written (see TitleSource).
  [[nodiscard]] std::expected<bool, StoreError> set_title(const common::SessionId& id, std::string_view title,
                                                          TitleSource source);
  [[nodiscard]] std::expected<void, StoreError> clear_title(const common::SessionId& id);
  [[nodiscard]] std::expected<void, StoreError> set_exec_cwd(const common::SessionId& id,
                                                             const std::optional<std::string>& cwd);
  // None unpins the session's model.
  [[nodiscard]] std::expected<void, StoreError> set_model_ref(const common::SessionId& id,
                                                              std::optional<std::string_view> model_ref);
  // Deletes the session with its whole sub-agent tree below it; transcripts, locks and queued input go with
  // them.
  [[nodiscard]] std::expected<void, StoreError> remove(const common::SessionId& id);
  // The same, in one transaction with the check that no session of its tree (from its root down) holds a
  // turn lock; false, and nothing deleted, when one does.
  [[nodiscard]] std::expected<bool, StoreError> remove_unless_locked(const common::SessionId& id);

 private:
  sqlite::Connection& conn_;
  const common::Clock& clock_;
};

}  // namespace vantro::store
