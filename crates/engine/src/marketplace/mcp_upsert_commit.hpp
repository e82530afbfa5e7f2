#pragma once
// The writing half of an MCP upsert: the secrets stored and the definition file written only when the server
// will be listed from that file, and both put back as they were when anything after the first write fails. A
// server moved to another origin (scheme, host, port) loses its stored OAuth sign-in once the new file is listed.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "marketplace/extension_context.hpp"
#include "marketplace/mcp_credentials.hpp"
#include "vantro/codec/document.hpp"
#include "vantro/engine/api/extension_records.hpp"

namespace vantro::engine::extensions {

struct McpUpsertWrite {
  std::string id;
  codec::JsonDocument definition;
  std::vector<std::pair<McpSecret, std::string>> secrets;  // in the order they are stored
};

// The caller holds the install lock and has checked every field. `mcp_not_found` before anything is written
// when another file of the MCP folder defines the server and would win over <id>.json.
Reply<api::ExtensionDescriptor> commit_mcp_upsert(const ExtensionContext& ctx, const McpUpsertWrite& write);

}  // namespace vantro::engine::extensions
