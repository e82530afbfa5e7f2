#include "vantro/tools/agent/args.hpp"

#include "vantro/tools/parse_args_impl.hpp"

VANTRO_TOOLS_ARGS_READER(vantro::tools::agent::create_agent::Args);
