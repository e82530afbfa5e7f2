// The web tool family as the built-in tool set takes it.

#include "vantro/web_tools/tools.hpp"

#include "vantro/web_tools/web_fetch.hpp"
#include "vantro/web_tools/web_search.hpp"

namespace vantro::web_tools {

tool_api::ToolList web_tools() { return {make_web_fetch_tool(), make_web_search_tool(web_search_settings_from_env())}; }

}  // namespace vantro::web_tools
