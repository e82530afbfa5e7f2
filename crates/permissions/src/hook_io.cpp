// The hook request line and the reply reader.
#include "vantro/permissions/hook_io.hpp"

#include "vantro/codec/codec.hpp"
#include "vantro/common/utf8.hpp"

namespace vantro::permissions {
namespace reply {

constexpr auto describe(codec::tag_t<Block>) {
  using namespace codec;
  return record<Block>("Block", required("reason", &Block::reason)).refuse_unknown_keys();
}
constexpr auto describe(codec::tag_t<Modify>) {
  using namespace codec;
  return record<Modify>("Modify", required("input", &Modify::input)).refuse_unknown_keys();
}
constexpr auto describe(codec::tag_t<AddContext>) {
  using namespace codec;
  return record<AddContext>("AddContext", required("content", &AddContext::content)).refuse_unknown_keys();
}
constexpr auto describe(codec::tag_t<Allow>) {
  using namespace codec;
  return record<Allow>("Allow", nullable("reason", &Allow::reason)).refuse_unknown_keys();
}
constexpr auto describe(codec::tag_t<Deny>) {
  using namespace codec;
  return record<Deny>("Deny", nullable("reason", &Deny::reason)).refuse_unknown_keys();
}

}  // namespace reply

constexpr auto describe(codec::tag_t<CommandResponse>) {
  using namespace codec;
  return internally_tagged<CommandResponse>("CommandResponse", "action", unit<reply::Continue>("continue"),
                                            variant<reply::Block>("block"), variant<reply::Modify>("modify"),
                                            variant<reply::AddContext>("add_context"), variant<reply::Allow>("allow"),
                                            variant<reply::Deny>("deny"));
}

std::expected<std::string, std::string> hook_request_line(HookEvent event, std::string_view session_id,
                                                          const std::filesystem::path& cwd,
                                                          const codec::JsonDocument& payload) {
  const std::string& dir = cwd.native();
  if (auto bad = common::first_invalid_utf8(dir))
    return std::unexpected("working directory is not valid UTF-8 at byte " + std::to_string(*bad));
  std::string out;
  out.reserve(128);
  out += codec::to_json(codec::JsonDocument::object({{"event", codec::JsonDocument(hook_event_name(event))},
                                                     {"session_id", codec::JsonDocument(session_id)},
                                                     {"cwd", codec::JsonDocument(dir)},
                                                     {"payload", payload}}));
  out += '\n';
  return out;
}

std::expected<CommandResponse, std::string> read_command_response(std::string_view text) {
  auto read = codec::read_json<CommandResponse>(text);
  if (!read) return std::unexpected(read.error().message());
  return std::move(*read);
}

}  // namespace vantro::permissions
