#pragma once
// The workspace service behind the engine's workspace operations: registering and opening folders, the
// stored workspace rows and their summaries, chat workspaces in the engine's managed folder, and the file
// operations of the file browser. File work is confined to registered workspaces: a selector by path must
// name a folder that has a workspace row, and every entry is reached beneath that folder's root.
//
// Failures answer the engine's envelope: codes "workspace_*" for path and target refusals,
// "resource_not_found" (identifier "workspace <id>" or "workspace at <path>") for an unknown selector,
// "workspace_not_found" for update and delete, "internal_unexpected" for system failures.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "vantro/engine/services.hpp"

namespace vantro::state {
class StateDb;
}  // namespace vantro::state

namespace vantro::engine {

// Starts preparing a folder's snapshot repository in the background (the checkpoint registry's opening).
using WorkspaceSnapshotOpener = std::function<void(const common::WorkspaceId&, const std::filesystem::path&)>;

class WorkspaceService final : public WorkspaceApi {
 public:
  // `chats_dir`: the managed folder of chat workspaces (none: chat workspaces cannot be made, nothing is
  // managed). `open_snapshot`: called for a workspace's folder on its first opening in this engine.
  WorkspaceService(std::optional<std::filesystem::path> chats_dir, std::shared_ptr<const state::StateDb> db,
                   WorkspaceSnapshotOpener open_snapshot = {});

#define VANTRO_WORKSPACE_SERVICE_OPERATION(want, slot, name, Service, Reply_, params, args, form) \
  VANTRO_ENGINE_WHEN_SERVICE(want, Service,                                                       \
                             [[nodiscard]] Reply<Reply_> name VANTRO_ENGINE_SERVICE_PARAMS(form, params) override;)
  VANTRO_ENGINE_OPERATIONS(VANTRO_WORKSPACE_SERVICE_OPERATION, Workspace)
#undef VANTRO_WORKSPACE_SERVICE_OPERATION

  // The stored root of a workspace; none when there is no such row or the store fails.
  std::optional<std::filesystem::path> workspace_root_by_id(const common::WorkspaceId& id) const;

 private:
  struct Row;
  [[nodiscard]] Reply<std::filesystem::path> root_of(const api::WorkspaceSelector& sel) const;
  bool is_managed(const std::string& root) const;
  void open_once(const common::WorkspaceId& id, const std::string& root);

  std::optional<std::filesystem::path> chats_dir_;
  std::shared_ptr<const state::StateDb> db_;
  WorkspaceSnapshotOpener open_snapshot_;
  std::mutex opened_mutex_;
  std::set<std::string> opened_;
};

}  // namespace vantro::engine
