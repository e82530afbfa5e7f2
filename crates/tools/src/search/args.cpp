#include "vantro/tools/search/args.hpp"

#include "vantro/tools/parse_args_impl.hpp"

VANTRO_TOOLS_ARGS_READER(vantro::tools::search::glob::Args);
VANTRO_TOOLS_ARGS_READER(vantro::tools::search::list_dir::Args);
VANTRO_TOOLS_ARGS_READER(vantro::tools::search::grep::Args);
