#pragma once
// The 92 engine commands, one per row of the engine's operation table: each reads its payload keys in
// parameter order, calls its operation on the engine handle and answers the reply's JSON, the ApiError
// object, or the argument failure as a JSON string.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantro/desktop/invocation.hpp"

namespace vantro::engine {
class EngineApi;
}

namespace vantro::desktop {

struct Outcome {
  bool ok = false;
  std::string text;
};

struct EngineCommand {
  std::string_view name;
  std::vector<std::string> keys;  // the payload keys, in parameter order
  Outcome (*run)(engine::EngineApi& engine, const Invocation& call, std::span<const std::string> keys);
};

// In slot order.
std::span<const EngineCommand> engine_commands();
const EngineCommand* find_engine_command(std::string_view name);

// The payload key of an operation's parameter: camelCase, with `session` and `turn` read as `sessionId`
// and `turnId`.
std::string payload_key(std::string_view parameter);

}  // namespace vantro::desktop
