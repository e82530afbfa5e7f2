#pragma once
// The managed resources service: databases, object storage and cloud accounts that the user registers
// once for agents to use. It validates each kind's configuration, keeps secrets in the vault (the row
// holds only "keyring:resource-<id>", "keyring:resource-<id>.alt" or the user's "env:NAME"), and is also the read-only
// connection source of the db and connections tools, which resolves a secret only for an enabled, non-production
// resource.

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vantro/common/ids.hpp"
#include "vantro/common/resource_kind.hpp"
#include "vantro/transcript/api_error.hpp"
#include "vantro/engine/api/resource_records.hpp"
#include "vantro/database/connection_source.hpp"

namespace vantro::credential {
class CredentialStore;
}

namespace vantro::state {
class StateDb;
}  // namespace vantro::state

namespace vantro::engine {

using common::ManagedResourceEnvironment;
using common::ManagedResourceKind;

using api::ManagedResource;
using api::ManagedResourceDeleteReq;
using api::ManagedResourceListReq;
using api::ManagedResourceUpsertReq;

// SHA-256 (lowercase hex) of ["<kind>","<provider>","<environment>",<config as compact JSON>].
std::string resource_fingerprint(ManagedResourceKind kind, std::string_view provider,
                                 ManagedResourceEnvironment environment, const codec::JsonDocument& config);

class ResourceService final : public database::ManagedConnectionSource {
 public:
  // `writers_lock` is a file in the state folder that every engine sharing that folder locks for its
  // writes; without one, only the writes of this service are serialized.
  ResourceService(std::shared_ptr<const state::StateDb> db,
                  std::shared_ptr<const credential::CredentialStore> credentials,
                  std::filesystem::path writers_lock = {});

  [[nodiscard]] std::expected<std::vector<ManagedResource>, transcript::ApiError> managed_resource_list(
      const ManagedResourceListReq& request) const;
  // Validation errors are invalid_argument with codes "resource_*"; store failures internal. Writes are
  // serialized, across processes through the writers' lock. A new secret never overwrites the vault entry the stored
  // row names, so the row's write is the one switch between old and new, also across a crash.
  [[nodiscard]] std::expected<ManagedResource, transcript::ApiError> managed_resource_upsert(
      const ManagedResourceUpsertReq& request) const;
  // An unknown id is not_found ("managed_resource_not_found").
  [[nodiscard]] std::expected<void, transcript::ApiError> managed_resource_delete(
      const ManagedResourceDeleteReq& request) const;

  bool is_available() const override { return true; }
  std::expected<std::vector<database::ManagedConnection>, tool_api::ToolError> list_connections(
      const common::SessionId& session, ManagedResourceKind kind) const override;
  std::expected<database::ManagedConnection, tool_api::ToolError> connection(
      const common::SessionId& session, const common::ResourceId& id) const override;

 private:
  std::shared_ptr<const state::StateDb> db_;
  std::shared_ptr<const credential::CredentialStore> credentials_;
  std::filesystem::path writers_lock_;
  mutable std::mutex write_mutex_;
};

}  // namespace vantro::engine
