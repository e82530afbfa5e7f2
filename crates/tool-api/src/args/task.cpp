#include "vantro/tool_api/args/task.hpp"

#include "vantro/tool_api/parse_args_impl.hpp"

VANTRO_TOOLS_ARGS_READER(vantro::tool_api::task::Empty);
VANTRO_TOOLS_ARGS_READER(vantro::tool_api::task::TaskArgs);
VANTRO_TOOLS_ARGS_READER(vantro::tool_api::task::TaskMessageArgs);
