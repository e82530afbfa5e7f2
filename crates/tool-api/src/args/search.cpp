#include "vantro/tool_api/args/search.hpp"

#include "vantro/tool_api/parse_args_impl.hpp"

VANTRO_TOOLS_ARGS_READER(vantro::tool_api::search::glob::Args);
VANTRO_TOOLS_ARGS_READER(vantro::tool_api::search::list_dir::Args);
VANTRO_TOOLS_ARGS_READER(vantro::tool_api::search::grep::Args);
