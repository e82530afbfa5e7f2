#pragma once

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantro/common/ids.hpp"
#include "vantro/common/resource_kind.hpp"
#include "vantro/store/error.hpp"
#include "vantro/store/timestamp.hpp"

namespace vantro::common {
class Clock;
}

namespace vantro::store {

namespace sqlite {
class Connection;
}

using common::kManagedResourceEnvironmentTexts;
using common::kManagedResourceKindTexts;
using common::ManagedResourceEnvironment;
using common::ManagedResourceKind;

// An external system registered for the agent's tools. Its secret stays outside the database: only
// `credential_ref` names it.
struct ManagedResourceRow {
  common::ResourceId resource_id;
  std::string label;
  ManagedResourceKind kind = ManagedResourceKind::database;
  std::string provider;
  ManagedResourceEnvironment environment = ManagedResourceEnvironment::development;
  std::string config = "{}";  // compact JSON text
  std::vector<std::string> capabilities;
  std::optional<std::string> credential_ref;
  bool enabled = true;
  std::string fingerprint;
  Timestamp updated_at;
  std::vector<common::WorkspaceId> workspace_ids;  // ascending by text

  friend bool operator==(const ManagedResourceRow&, const ManagedResourceRow&) = default;
};

struct NewManagedResource {
  common::ResourceId resource_id{};
  std::string label;
  ManagedResourceKind kind = ManagedResourceKind::database;
  std::string provider;
  ManagedResourceEnvironment environment = ManagedResourceEnvironment::development;
  std::string config = "{}";
  std::vector<std::string> capabilities{};
  std::optional<std::string> credential_ref{};
  bool enabled = true;
  std::string fingerprint;
  std::vector<common::WorkspaceId> workspace_ids{};  // each once
};

// Why a config may not be stored: it carries a secret (a URL with a password, or a key named like one).
// Empty when the config is fine.
std::optional<std::string> config_secret_problem(std::string_view config_json);

class ResourceStore {
 public:
  ResourceStore(sqlite::Connection& conn, const common::Clock& clock) : conn_(conn), clock_(clock) {}

  // Ordered by label (ASCII case folded), then id.
  [[nodiscard]] std::expected<std::vector<ManagedResourceRow>, StoreError> list(
      const std::optional<common::WorkspaceId>& workspace, std::optional<ManagedResourceKind> kind);
  [[nodiscard]] std::expected<std::optional<ManagedResourceRow>, StoreError> find(const common::ResourceId& id);
  [[nodiscard]] std::expected<ManagedResourceRow, StoreError> get(const common::ResourceId& id);
  [[nodiscard]] std::expected<std::vector<common::WorkspaceId>, StoreError> workspaces_of(const common::ResourceId& id);
  // Replaces the whole row and all its workspace links at once. A config carrying a secret is refused.
  [[nodiscard]] std::expected<ManagedResourceRow, StoreError> upsert(const NewManagedResource& resource);
  [[nodiscard]] std::expected<bool, StoreError> remove(const common::ResourceId& id);

 private:
  sqlite::Connection& conn_;
  const common::Clock& clock_;
};

}  // namespace vantro::store
