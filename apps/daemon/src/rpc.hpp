#pragma once
// POST /api/rpc/<operation>: one call of the named operation of the engine's operation table on the local
// engine, with the body and reply forms of vantro/daemon_wire/rpc_bodies.hpp. Expanded from the table,
// so an operation can neither be missed nor called by a name outside it.

#include <optional>
#include <string>
#include <string_view>

namespace vantro::engine {
class EngineApi;
}
namespace vantro::transcript {
struct ApiError;
}

namespace vantro::daemon {

struct HttpReply {
  int status = 200;
  std::string body;  // JSON
};

// nullopt when `name` is not an operation of the table. A body that does not read as the operation's
// parameters is a 400 with an "invalid_argument" ApiError naming the failure; the engine's own errors
// keep their ApiError and get the status of their category.
bool has_operation(std::string_view name);
std::optional<HttpReply> call_operation(engine::EngineApi& engine, std::string_view name, std::string_view body);

// The HTTP status of an ApiError's category, and the error as a reply.
int status_of(const transcript::ApiError& error);
HttpReply error_reply(const transcript::ApiError& error);

}  // namespace vantro::daemon
