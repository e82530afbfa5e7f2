#include "vantro/tool_api/args/compute.hpp"

#include "vantro/tool_api/parse_args_impl.hpp"

VANTRO_TOOLS_ARGS_READER(vantro::tool_api::compute::time::Args);
VANTRO_TOOLS_ARGS_READER(vantro::tool_api::compute::calculator::Args);
VANTRO_TOOLS_ARGS_READER(vantro::tool_api::compute::data_analyze::Args);
