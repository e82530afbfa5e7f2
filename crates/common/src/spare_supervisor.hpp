#pragma once
// Supervisors started ahead of their contained command (see spare_supervisor.cpp). Private to this library.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantro/common/child_process.hpp"
#include "vantro/common/own_umask.hpp"
#include "vantro/common/process_ledger.hpp"

namespace vantro::common {

struct SpareSupervisor {
  pid_t pid = 0;
  // The process that started it, the only one that can reap it.
  pid_t owner = 0;
  UniqueFd pidfd;
  // The reading ends of the command's stdout and stderr, non-blocking already.
  UniqueFd out;
  UniqueFd err;
  UniqueFd control;
  UniqueFd report;
  std::optional<ProcessGroupMark> mark;
  // The number of the shared confinement rules it was given ahead; 0 for none.
  std::uint32_t preloaded = 0;
};

// A spare fits a command that runs in a folder of its own naming (the spare's own is the root, so that it
// keeps no folder in use) with stdin on /dev/null; one asking for descriptors is left to be refused.
bool fits_spare(const SpawnOptions& options);
// The ready spare, if there is one this process started.
std::optional<SpareSupervisor> take_spare();
// Keeps a spare ready for the next contained command. A forked copy of this program has no thread for
// that: it starts its commands without spares.
void request_spare();
// Ends an unused spare: its control pipe's end tells it to go.
void discard(SpareSupervisor& spare);

// A spare's request (child_supervisor.c): a head of seven native words, then the texts. No `mask` keeps the
// supervisor's own; `rules` confine the command (none: not confined), built on the rules given ahead as
// `base` when that is not 0; `passed` descriptors wait from 5 on; `held`, the command waits for a go.
std::string spare_request(const std::filesystem::path& cwd, std::optional<mode_t> mask,
                          const std::filesystem::path& program, const std::vector<std::string>& argv,
                          const std::vector<std::string>& env, const std::vector<std::string>* rules = nullptr,
                          std::size_t passed = 0, std::uint32_t base = 0, bool held = false);
// False when the spare is gone (the request finds no reader).
bool send_request(const SpareSupervisor& spare, std::string_view request);
bool send_request(int control, std::string_view request);

// Until a spare supervisor is ready for the next contained start that fits one; its pid. For tests, so
// that they know which start takes it.
pid_t wait_for_spare();

}  // namespace vantro::common
