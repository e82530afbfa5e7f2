// Reading a search service's JSON-RPC reply, and masking the Exa key in an endpoint text.

#include "vantro/codec/parse.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/web_tools/web_search.hpp"

namespace vantro::web_tools {

McpReply parse_mcp_reply(std::string_view text) {
  if (!text.starts_with('{')) return {McpReply::NoText{}};
  auto doc = codec::parse_json(text);
  if (!doc || !doc->is_object()) return {McpReply::NoText{}};
  if (const auto* error = doc->find("error")) {
    if (error->is_object()) {
      const auto* message = error->find("message");
      if (message != nullptr && message->is_string()) return {McpReply::Error{std::string(message->as_string())}};
    } else if (error->is_string()) {
      return {McpReply::Error{std::string(error->as_string())}};
    }
  }
  const auto* result = doc->find("result");
  if (result == nullptr || !result->is_object()) return {McpReply::NoText{}};
  const auto* content = result->find("content");
  if (content == nullptr || !content->is_array()) return {McpReply::NoText{}};
  for (const auto& part : content->as_array()) {
    if (!part.is_object()) continue;
    const auto* t = part.find("text");
    if (t != nullptr && t->is_string() && !common::is_unicode_blank(t->as_string()))
      return {McpReply::Text{std::string(t->as_string())}};
  }
  return {McpReply::NoText{}};
}

std::string redact_exa_key(std::string_view url) {
  constexpr std::string_view kKey = "exaApiKey=";
  const std::size_t at = url.find(kKey);
  if (at == std::string_view::npos) return std::string(url);
  const std::size_t from = at + kKey.size();
  const std::size_t amp = url.find('&', from);
  std::string out(url.substr(0, from));
  out += "***";
  if (amp != std::string_view::npos) out += url.substr(amp);
  return out;
}

}  // namespace vantro::web_tools
