#include "vantro/tool_api/args/session.hpp"

#include "vantro/common/ids_json.hpp"
#include "vantro/tool_api/parse_args_impl.hpp"

VANTRO_TOOLS_ARGS_READER(vantro::tool_api::session::ask_user::Args);
VANTRO_TOOLS_ARGS_READER(vantro::tool_api::session::skill::Args);
VANTRO_TOOLS_ARGS_READER(vantro::tool_api::session::enter_worktree::EnterArgs);
VANTRO_TOOLS_ARGS_READER(vantro::tool_api::session::exit_worktree::ExitArgs);
VANTRO_TOOLS_ARGS_READER(vantro::tool_api::session::memory_update::Args);
