#include "vantro/tools/database/args.hpp"

#include "vantro/common/ids_json.hpp"
#include "vantro/tools/parse_args_impl.hpp"

VANTRO_TOOLS_ARGS_READER(vantro::tools::database::db::Args);
VANTRO_TOOLS_ARGS_READER(vantro::tools::database::connections::Args);
