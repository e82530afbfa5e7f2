// The command table: the engine commands from the operation table, then the local ones.
#include "vantro/desktop/command_table.hpp"

#include <algorithm>

#include "commands/engine/engine_commands.hpp"
#include "commands/local_commands.hpp"
#include "vantro/desktop/app_state.hpp"
#include "vantro/desktop/shell.hpp"
#include "vantro/daemon_wire/operation_limits.hpp"

namespace vantro::desktop {

bool invoke(const std::shared_ptr<AppState>& state, Shell& shell, Invocation call) {
  if (const auto* command = find_engine_command(call.command)) {
    const bool long_running = daemon_wire::is_long_operation(call.command);
    auto work = [state, command, call = std::move(call)] {
      auto outcome = command->run(*state->engine, call, command->keys);
      call.answer(outcome.ok, std::move(outcome.text));
    };
    long_running ? shell.spawn_long(std::move(work)) : shell.spawn(std::move(work));
    return true;
  }
  if (run_local(state, shell, call)) return true;
  call.answer(false, json_string("Command " + call.command + " not found"));
  return false;
}

bool is_command(std::string_view name) {
  return find_engine_command(name) != nullptr ||
         std::find(kLocalCommands.begin(), kLocalCommands.end(), name) != kLocalCommands.end();
}

std::size_t command_count() { return engine_commands().size() + kLocalCommands.size(); }

}  // namespace vantro::desktop
