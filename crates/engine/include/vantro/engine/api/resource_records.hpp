#pragma once
// Requests and replies of the managed-resource operations of the engine interface.

#include <optional>
#include <string>
#include <vector>

#include "vantro/common/ids.hpp"
#include "vantro/config/json.hpp"
#include "vantro/store/resource.hpp"

namespace vantro::engine::api {

struct ManagedResourceListReq {
  std::optional<common::WorkspaceId> workspace_id{};
  std::optional<store::ManagedResourceKind> kind{};
};
struct ManagedResourceUpsertReq {
  std::optional<common::ResourceId> resource_id{};
  std::string label{};
  store::ManagedResourceKind kind = store::ManagedResourceKind::database;
  std::string provider{};
  store::ManagedResourceEnvironment environment = store::ManagedResourceEnvironment::development;
  config::JsonMap config{};
  std::vector<std::string> capabilities{};
  std::vector<common::WorkspaceId> workspace_ids{};
  bool enabled = true;
  std::optional<std::string> secret{};  // stored in the vault, never returned
  std::optional<std::string> credential_ref{};
};
struct ManagedResourceDeleteReq {
  common::ResourceId resource_id{};
};
// A resource as the front end sees it: the stored row, whose secret is only a reference.
using ManagedResource = store::ManagedResourceRow;

}  // namespace vantro::engine::api
