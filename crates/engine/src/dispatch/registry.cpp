// The running-turn registry, the cache of delivered requests and the workspace lookup.
#include <fmt/format.h>

#include <algorithm>

#include "vantro/engine/dispatcher.hpp"

namespace vantro::engine {

void TurnRegistry::register_turn(RunningTurn turn) {
  std::lock_guard lock(mutex_);
  std::erase_if(turns_, [&](const auto& entry) {
    return entry.second.session_id == turn.session_id && entry.second.ended_at.has_value();
  });
  std::string key = turn.turn_id.to_string();
  turns_.insert_or_assign(std::move(key), std::move(turn));
}

void TurnRegistry::finish_turn(const common::TurnId& turn, agent::TurnStatus status, agent::TurnStats stats) {
  std::lock_guard lock(mutex_);
  auto found = turns_.find(turn.to_string());
  if (found == turns_.end()) return;
  found->second.ended_at = std::chrono::system_clock::now();
  found->second.status = std::move(status);
  found->second.stats = std::move(stats);
}

std::optional<RunningTurn> TurnRegistry::snapshot(const common::TurnId& turn) const {
  std::lock_guard lock(mutex_);
  auto found = turns_.find(turn.to_string());
  if (found == turns_.end()) return std::nullopt;
  return found->second;
}

std::optional<RunningTurn> TurnRegistry::running_turn_of(const common::SessionId& session) const {
  std::lock_guard lock(mutex_);
  for (const auto& [key, turn] : turns_)
    if (turn.session_id == session && !turn.ended_at) return turn;
  return std::nullopt;
}

std::vector<common::SessionId> TurnRegistry::running_sessions() const {
  std::lock_guard lock(mutex_);
  std::vector<common::SessionId> out;
  for (const auto& [key, turn] : turns_)
    if (!turn.ended_at) out.push_back(turn.session_id);
  return out;
}

void TurnRegistry::cancel_all() {
  std::lock_guard lock(mutex_);
  for (auto& [key, turn] : turns_)
    if (!turn.ended_at) turn.cancel.request_stop();
}

void RecentRequests::record(const common::SessionId& session, const std::string& client_request_id,
                            std::string submission_id) {
  std::lock_guard lock(mutex_);
  auto key = std::make_pair(session.to_string(), client_request_id);
  auto [it, inserted] = ids_.insert_or_assign(key, std::move(submission_id));
  if (!inserted) return;
  order_.push_back(std::move(key));
  if (order_.size() > kCapacity) {
    ids_.erase(order_.front());
    order_.pop_front();
  }
}

std::optional<std::string> RecentRequests::find(const common::SessionId& session,
                                                const std::string& client_request_id) const {
  std::lock_guard lock(mutex_);
  auto found = ids_.find({session.to_string(), client_request_id});
  if (found == ids_.end()) return std::nullopt;
  return found->second;
}

std::expected<std::filesystem::path, EngineError> WorkspaceDirectory::registered_root(
    const common::WorkspaceId& workspace) const {
  if (auto root = root_of(workspace)) return std::move(*root);
  return std::unexpected(
      EngineError::invalid_argument(fmt::format("workspace {} 没有登记 root", workspace.to_string())));
}

namespace {

class DbWorkspaceDirectory final : public WorkspaceDirectory {
 public:
  explicit DbWorkspaceDirectory(state::StateDb db) : db_(std::move(db)) {}
  std::optional<std::filesystem::path> root_of(const common::WorkspaceId& workspace) const override {
    auto row = db_.workspace_find(workspace);
    if (!row || !*row || (*row)->path.empty()) return std::nullopt;
    return std::filesystem::path((*row)->path);
  }
  std::expected<std::optional<std::vector<std::string>>, EngineError> tools_of(
      const common::WorkspaceId& workspace) const override {
    auto row = db_.workspace_find(workspace);
    if (!row) return std::unexpected(EngineError::store(std::move(row.error())));
    if (!*row)
      return std::unexpected(EngineError::store(store::StoreError::not_found("workspace", workspace.to_string())));
    return (*row)->tools;
  }

 private:
  state::StateDb db_;
};

}  // namespace

std::shared_ptr<const WorkspaceDirectory> workspace_directory(state::StateDb db) {
  return std::make_shared<const DbWorkspaceDirectory>(std::move(db));
}

}  // namespace vantro::engine
