#include "vantro/tool_api/args/database.hpp"

#include "vantro/common/ids_json.hpp"
#include "vantro/tool_api/parse_args_impl.hpp"

VANTRO_TOOLS_ARGS_READER(vantro::tool_api::database::db::Args);
VANTRO_TOOLS_ARGS_READER(vantro::tool_api::database::connections::Args);
