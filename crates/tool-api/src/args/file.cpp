#include "vantro/tool_api/args/file.hpp"

#include "vantro/tool_api/parse_args_impl.hpp"

VANTRO_TOOLS_ARGS_READER(vantro::tool_api::file::read_file::Args);
VANTRO_TOOLS_ARGS_READER(vantro::tool_api::file::write_file::Args);
VANTRO_TOOLS_ARGS_READER(vantro::tool_api::file::edit::Args);
VANTRO_TOOLS_ARGS_READER(vantro::tool_api::file::copy_file::Args);
VANTRO_TOOLS_ARGS_READER(vantro::tool_api::file::delete_file::Args);
