#include "vantro/tools/exec/args.hpp"

#include "vantro/tools/parse_args_impl.hpp"

VANTRO_TOOLS_ARGS_READER(vantro::tools::exec::shell::Args);
