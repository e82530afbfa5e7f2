#pragma once
// What a hook command reads and prints: the one-line JSON request, and the reply it may print.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "vantro/codec/document.hpp"
#include "vantro/permissions/hook_event.hpp"

namespace vantro::permissions {

// {"event","session_id","cwd","payload"} in compact JSON and one line feed. Fails (with a text) only
// for a working directory that is not valid UTF-8.
[[nodiscard]] std::expected<std::string, std::string> hook_request_line(HookEvent event, std::string_view session_id,
                                                                        const std::filesystem::path& cwd,
                                                                        const codec::JsonDocument& payload);

namespace reply {
struct Continue {};
struct Block {
  std::string reason;
};
struct Modify {
  codec::JsonDocument input;
};
struct AddContext {
  std::string content;
};
struct Allow {
  std::optional<std::string> reason;
};
struct Deny {
  std::optional<std::string> reason;
};
}  // namespace reply

struct CommandResponse
    : std::variant<reply::Continue, reply::Block, reply::Modify, reply::AddContext, reply::Allow, reply::Deny> {
  using variant::variant;
};

// One reply, as an object tagged by "action" or an array whose first element is the action; nothing
// but white space may follow it. The error text names what was wrong and where.
[[nodiscard]] std::expected<CommandResponse, std::string> read_command_response(std::string_view text);

}  // namespace vantro::permissions
