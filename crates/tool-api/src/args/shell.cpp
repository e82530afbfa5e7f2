#include "vantro/tool_api/args/shell.hpp"

#include "vantro/tool_api/parse_args_impl.hpp"

VANTRO_TOOLS_ARGS_READER(vantro::tool_api::shell::Args);
