#include "vantro/tool_api/web_search_settings.hpp"

#include "vantro/common/utf8.hpp"

namespace vantro::tools::net {

std::optional<WebSearchProvider> parse_web_search_provider(std::string_view text) {
  std::string name(common::trim_unicode_white_space(text));
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (name == "exa") return WebSearchProvider::exa;
  if (name == "parallel") return WebSearchProvider::parallel;
  return std::nullopt;
}

}  // namespace vantro::tools::net
