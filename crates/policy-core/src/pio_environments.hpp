#pragma once
// Which boards `pio test` reaches: the environments of the project's platformio.ini, read at judgement.
#include <optional>
#include <span>
#include <string>

#include "vantro/policy_core/operation.hpp"

namespace vantro::policy_core {

// Whether `pio ARGS` (the words after pio) run from `folder` (`sep` its separator) keeps every environment it
// tests on this machine: each one named is in the project's ini with `platform = native` and no upload or test
// port. An ini that is not there or cannot be read, and one that extends or includes what is not followed, do not.
// A subcommand other than test, or upload turned off, is left to the words.
bool pio_tested_environments_native(std::span<const std::string> args, const std::string& folder, char sep);

// The ini `pio ARGS` reads from `folder`, as the project's folder and configuration options name it.
std::string pio_project_ini(std::span<const std::string> args, const std::string& folder, char sep);

// Whether a known `pio` exec run from `folder` may stay known: its tested environments are native by the ini,
// which no operation of `done` wrote.
bool pio_exec_stays_here(const Exec& e, const std::optional<std::string>& folder, char sep, const Operations& done);

}  // namespace vantro::policy_core
