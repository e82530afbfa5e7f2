#include "vantro/mcp/error.hpp"

#include "vantro/common/overloaded.hpp"

namespace vantro::mcp {

std::string McpError::message() const {
  return std::visit(common::Overloaded{
                        [](const General& e) { return e.context + ": " + e.cause; },
                        [](const NotResolvable& e) { return "`" + e.what + "` cannot be resolved: " + e.cause; },
                        [](const Unavailable& e) { return "MCP server `" + e.server + "` is unavailable: " + e.cause; },
                        [](const Failed& e) { return "MCP server `" + e.server + "` failed: " + e.cause; },
                        [](const Timeout& e) {
                          return "`" + e.tool + "` on MCP server `" + e.server + "` did not answer within " +
                                 std::to_string(e.seconds) + "s";
                        },
                        [](const Io& e) { return e.text; },
                        [](const Definition& e) { return e.path + ": " + e.message; },
                    },
                    value);
}

}  // namespace vantro::mcp
