#include "vantro/tools/task/args.hpp"

#include "vantro/tools/parse_args_impl.hpp"

VANTRO_TOOLS_ARGS_READER(vantro::tools::task::Empty);
VANTRO_TOOLS_ARGS_READER(vantro::tools::task::TaskArgs);
VANTRO_TOOLS_ARGS_READER(vantro::tools::task::TaskMessageArgs);
