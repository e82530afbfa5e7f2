#pragma once
// MCP server definitions the user adds: one checked form (upsert) or the servers a folder declares (import),
// each written as <data>/extensions/mcp/<id>.json. Both run under the install lock.

#include <expected>
#include <string>
#include <string_view>

#include "marketplace/extension_context.hpp"
#include "vantro/codec/document.hpp"
#include "vantro/common/plugin_servers.hpp"
#include "vantro/engine/api/extension_records.hpp"

namespace vantro::engine::extensions {

// The one definition the value makes under that id, or the reader's first problem, or "MCP server `<id>` did
// not produce one complete definition".
[[nodiscard]] std::expected<common::ServerDef, std::string> mcp_definition_from_json(std::string_view id,
                                                                                     const codec::JsonDocument& value);

// Checks every field, stores the secrets given, writes the file and answers the server as now listed.
Reply<api::ExtensionDescriptor> upsert_mcp_definition(const ExtensionContext& ctx, const api::McpUpsertReq& req);

// Reads the folder's declaration once, checks every server before the first file is written, and writes each
// server's definition as declared.
Reply<api::McpImportResult> import_mcp_definitions(const ExtensionContext& ctx, const api::McpImportReq& req);

}  // namespace vantro::engine::extensions
