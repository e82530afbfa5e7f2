#include "vantro/tool_api/args/net.hpp"

#include "vantro/tool_api/parse_args_impl.hpp"

VANTRO_TOOLS_ARGS_READER(vantro::tool_api::net::web_fetch::Args);
VANTRO_TOOLS_ARGS_READER(vantro::tool_api::net::web_search::Args);
