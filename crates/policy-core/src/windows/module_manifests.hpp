#pragma once
// What loading a PowerShell module of the workspace runs: its manifest's keys and its root module's top level.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantro::policy_core::windows {

// A manifest (.psd1) whose keys only describe the module: none that runs scripts, loads assemblies, types,
// formats or other modules, or renames what it exports. The root module it names (a .psm1 below the manifest's
// folder, as written there), empty when it names none; none when loading it may run anything else.
std::optional<std::string> manifest_root_module(std::string_view manifest);

// The functions a script module (.psm1) defines when its top level does nothing else: function definitions,
// comments and Export-ModuleMember of functions. None when anything there runs at import, loads another module or
// names an alias.
std::optional<std::vector<std::string>> module_functions(std::string_view module);

}  // namespace vantro::policy_core::windows
