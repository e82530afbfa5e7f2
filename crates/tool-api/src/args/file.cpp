#include "vantro/tool_api/args/file.hpp"

#include "vantro/tool_api/parse_args_impl.hpp"

VANTRO_TOOLS_ARGS_READER(vantro::tools::file::read_file::Args);
VANTRO_TOOLS_ARGS_READER(vantro::tools::file::write_file::Args);
VANTRO_TOOLS_ARGS_READER(vantro::tools::file::edit::Args);
VANTRO_TOOLS_ARGS_READER(vantro::tools::file::copy_file::Args);
VANTRO_TOOLS_ARGS_READER(vantro::tools::file::delete_file::Args);
