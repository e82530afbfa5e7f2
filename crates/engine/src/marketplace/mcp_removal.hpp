#pragma once
// Removing a managed MCP server: its entry is taken out of its definition file first (the other servers of
// that file stay, in their order; a file is deleted only when it defined nothing else), then its pending sign-ins
// end (waited for), and only then are its vault entries, its OAuth sign-in, its switches, connections and status
// dropped. A refused removal therefore leaves every credential in place.

#include <string_view>

#include "marketplace/extension_context.hpp"

namespace vantro::engine::extensions {

// The caller holds the install lock.
Reply<void> remove_mcp_server(const ExtensionContext& ctx, std::string_view server_id);

}  // namespace vantro::engine::extensions
