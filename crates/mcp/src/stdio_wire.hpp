#pragma once
// The stdio transport: one JSON-RPC message per line on the child's standard input and output; its
// standard error goes line by line into the connection's stderr tail.

#include <memory>
#include <string>

#include "rpc_session.hpp"
#include "vantro/common/child_process.hpp"
#include "vantro/mcp/text_hygiene.hpp"

namespace vantro::mcp::detail {

// Starts the reader threads at once. Closing (or destroying) it kills the child's process group.
std::shared_ptr<Wire> make_stdio_wire(common::ChildProcess child, std::shared_ptr<RpcSession> session,
                                      std::shared_ptr<StderrTail> tail, std::string server_id);

}  // namespace vantro::mcp::detail
