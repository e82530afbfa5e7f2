#include "vantro/tool_api/args/agent.hpp"

#include "vantro/tool_api/parse_args_impl.hpp"

VANTRO_TOOLS_ARGS_READER(vantro::tool_api::agent::create_agent::Args);
