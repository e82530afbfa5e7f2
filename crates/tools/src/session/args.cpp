#include "vantro/tools/session/args.hpp"

#include "vantro/common/ids_json.hpp"
#include "vantro/tools/parse_args_impl.hpp"

VANTRO_TOOLS_ARGS_READER(vantro::tools::session::ask_user::Args);
VANTRO_TOOLS_ARGS_READER(vantro::tools::session::skill::Args);
VANTRO_TOOLS_ARGS_READER(vantro::tools::session::enter_worktree::EnterArgs);
VANTRO_TOOLS_ARGS_READER(vantro::tools::session::exit_worktree::ExitArgs);
VANTRO_TOOLS_ARGS_READER(vantro::tools::session::memory_update::Args);
