#include "vantro/tool_api/web_search_settings.hpp"

#include "vantro/common/ascii.hpp"
#include "vantro/common/utf8.hpp"

namespace vantro::tool_api::net {

std::optional<WebSearchProvider> parse_web_search_provider(std::string_view text) {
  const std::string name = common::ascii_lower(common::trim_unicode_white_space(text));
  if (name == "exa") return WebSearchProvider::exa;
  if (name == "parallel") return WebSearchProvider::parallel;
  return std::nullopt;
}

}  // namespace vantro::tool_api::net
