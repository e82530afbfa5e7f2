#pragma once
// What a program does beyond the files its operands name, judged from its name and words: sending files or
// input over the network, installing or running packages fetched from elsewhere, handing a command to a
// runner, printing credentials or the environment, stopping other processes. The three analysers ask this one table
// about every program their own tables do not settle, so that a command asks for the same effect in every shell.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vantro/policy_core/operation.hpp"

namespace vantro::policy_core {

enum class ProgramEffect : std::uint8_t {
  uploads,             // sends files, its input or the repository elsewhere; or changes what a remote holds
  runs_fetched_code,   // installs packages or runs one it fetches; their scripts run here
  runs_commands,       // hands a command to a runner this analysis does not follow
  prints_credentials,  // prints tokens, passwords or keys
  prints_environment,  // prints environment variables, where secrets live
  stops_processes,     // ends processes, services or the machine that this command did not start
  changes_settings,    // changes where the user's later installs fetch from, or what they log in with
};

struct EffectFinding {
  ProgramEffect effect;
  std::string reason;  // what the command does, for the explanation ("uploads files")
  std::string target;  // the remote it reaches, when one is named
};

struct ProgramContext {
  // Its standard input is a file, a here-document or a pipe.
  bool stdin_fed = false;
  // Paths follow Windows rules: "C:" starts a drive, not a host.
  bool windows_paths = false;
  // Whether a package runner (npx and its kind) finds the named program among the project's own packages.
  // Unset: it never does, so such a runner is taken to fetch it.
  std::function<bool(std::string_view program)> local_package;
  // It runs confined: it writes only in the workspace and reads no store of secrets. Installing what the
  // project itself declares then runs those packages' scripts as the project's own build runs its code.
  bool confined = false;
  // The program is a file of the workspace: a virtual environment's own pip installs into that environment.
  bool own_program = false;
};

// `name` is the program's name without folder (lower case for the Windows shells, without ".exe");
// `args` are the words after it, absent where dynamic. None when the table knows no such effect.
std::optional<EffectFinding> program_effect(std::string_view name, std::span<const std::optional<std::string>> args,
                                            const ProgramContext& context);

// The operation a finding adds: a write to the network zone for an upload, a read of the sensitive zone
// for printed credentials, an Opaque note for the rest.
Operation effect_operation(const EffectFinding& finding, std::string_view program, std::string snippet);

// A variable that makes build tools, package managers or runtimes run or load a program, or fetch from a
// registry, that the command does not show. Compiler variables (CC and its kind) are harmless when `value`
// names a program on the search path; absent when the value is not known.
bool names_build_hook(std::string_view name, std::optional<std::string_view> value);

// A variable (`name` in upper case) that picks or starts the programs a command runs: the search path, a pager or
// an editor, git's programs and settings, a runtime's options and preloads, and the build hooks above.
bool hijacks_what_runs(std::string_view name, std::optional<std::string_view> value);

// A file a build or test run reads what to run from (a Makefile, package.json, Directory.Build.props, a file of
// .cargo or .mvn, conftest.py), named by `path` with '/' between folders and its letters in any case.
bool is_build_input_file(std::string_view path);

// A program (any case) that builds or tests the project in its folder, running what such files say.
bool runs_build_of_folder(std::string_view name);

// A remote a network client reaches: "scheme://…", and with `host_forms` also "[user@]host:path" and
// "user@host". A word with a folder before its first ':' or '@' is a local path, and so is "X:…" when
// `drives` (Windows paths).
bool names_remote(std::string_view text, bool host_forms, bool drives = false);

}  // namespace vantro::policy_core
