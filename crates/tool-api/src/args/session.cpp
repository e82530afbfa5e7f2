#include "vantro/tool_api/args/session.hpp"

#include "vantro/common/ids_json.hpp"
#include "vantro/tool_api/parse_args_impl.hpp"

VANTRO_TOOLS_ARGS_READER(vantro::tools::session::ask_user::Args);
VANTRO_TOOLS_ARGS_READER(vantro::tools::session::skill::Args);
VANTRO_TOOLS_ARGS_READER(vantro::tools::session::enter_worktree::EnterArgs);
VANTRO_TOOLS_ARGS_READER(vantro::tools::session::exit_worktree::ExitArgs);
VANTRO_TOOLS_ARGS_READER(vantro::tools::session::memory_update::Args);
