#include "vantro/tool_api/registry/load_args.hpp"

#include "vantro/tool_api/parse_args_impl.hpp"

VANTRO_TOOLS_ARGS_READER(vantro::tool_api::LoadArgs);
