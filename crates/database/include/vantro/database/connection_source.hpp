#pragma once
// The managed connections that the db and connections tools may use, and the tools built over them.
// The engine's resource service implements the source; the tool set's own default holds one that is
// never available, so a run without the engine offers neither tool.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vantro/codec/document.hpp"
#include "vantro/common/ids.hpp"
#include "vantro/common/resource_kind.hpp"
#include "vantro/tool_api/tool_error.hpp"

namespace vantro::tool_api {
class Tool;
}

namespace vantro::database {

using common::ManagedResourceEnvironment;
using common::ManagedResourceKind;

// One managed resource as a tool sees it. `secret` is filled only by `connection`, and only for an
// enabled, non-production resource whose credential resolves; it never leaves the tool.
struct ManagedConnection {
  common::ResourceId resource_id;
  std::string label;
  ManagedResourceKind kind = ManagedResourceKind::database;
  std::string provider;
  ManagedResourceEnvironment environment = ManagedResourceEnvironment::development;
  codec::JsonDocument config;
  std::vector<std::string> capabilities;
  std::string fingerprint;
  bool enabled = true;
  // A credential reference is stored, whether or not it resolves.
  bool credential_configured = false;
  std::optional<std::string> secret;
};

class ManagedConnectionSource {
 public:
  virtual ~ManagedConnectionSource() = default;
  virtual bool is_available() const = 0;
  // The resources of `kind` bound to the session's workspace, never with a secret. Failures are
  // ToolError::Failed "managed resource store failed: ...".
  [[nodiscard]] virtual std::expected<std::vector<ManagedConnection>, tool_api::ToolError> list_connections(
      const common::SessionId& session, ManagedResourceKind kind) const = 0;
  // One resource bound to the session's workspace (any kind), with its secret where allowed; a resource
  // of another workspace is "managed resource <id> is not authorized for this workspace".
  [[nodiscard]] virtual std::expected<ManagedConnection, tool_api::ToolError> connection(
      const common::SessionId& session, const common::ResourceId& id) const = 0;
};

// The placeholder: not available, and both lookups fail with Unavailable "managed resources are not wired".
std::shared_ptr<const ManagedConnectionSource> unwired_connection_source();

std::shared_ptr<const tool_api::Tool> make_db_tool(std::shared_ptr<const ManagedConnectionSource> source);
std::shared_ptr<const tool_api::Tool> make_connections_tool(std::shared_ptr<const ManagedConnectionSource> source);

}  // namespace vantro::database
