#pragma once
// Which boards `pio test` reaches: the environments of the project's platformio.ini, read at judgement.
#include <optional>
#include <string>

#include "vantro/policy_core/operation.hpp"

namespace vantro::policy_core {

// Whether a known `pio` exec run from `folder` (`sep` its separator) may stay known: each environment `pio test`
// tests is in the project's platformio.ini with `platform = native` and no upload or test port, and no operation of
// `done` wrote an ini. An ini that is not there or cannot be read, and one that extends or includes what is not
// followed, keep none. A subcommand other than test, or upload turned off, is left to the words.
bool pio_exec_stays_here(const Exec& e, const std::optional<std::string>& folder, char sep, const Operations& done);

}  // namespace vantro::policy_core
