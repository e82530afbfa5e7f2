#include "vantro/tools/net/args.hpp"

#include "vantro/tools/parse_args_impl.hpp"

VANTRO_TOOLS_ARGS_READER(vantro::tools::net::web_fetch::Args);
VANTRO_TOOLS_ARGS_READER(vantro::tools::net::web_search::Args);
