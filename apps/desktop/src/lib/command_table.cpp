// The command table: the engine commands from the operation table, then the local ones.
#include "vantro/desktop/command_table.hpp"

#include <algorithm>

#include "commands/engine/engine_commands.hpp"
#include "commands/local_commands.hpp"
#include "vantro/desktop/app_state.hpp"
#include "vantro/desktop/shell.hpp"

namespace vantro::desktop {

bool invoke(const std::shared_ptr<AppState>& state, Shell& shell, Invocation call) {
  if (const auto* command = find_engine_command(call.command)) {
    shell.spawn([state, command, call = std::move(call)] {
      auto outcome = command->run(*state->engine, call, command->keys);
      call.answer(outcome.ok, std::move(outcome.text));
    });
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
