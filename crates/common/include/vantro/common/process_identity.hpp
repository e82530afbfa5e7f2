#pragma once
// A process named so that another process can later tell whether it still runs: its id and start time are
// only meaningful on the same machine, in the same boot and the same process-id namespace, which `host`
// names.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace vantro::common {

struct ProcessIdentity {
  // "<hostname> <boot id> <pid namespace>"; equal texts mean pid and start ticks can be checked here.
  std::string host;
  pid_t pid = 0;
  std::uint64_t start_ticks = 0;

  friend bool operator==(const ProcessIdentity&, const ProcessIdentity&) = default;
};

// This process; nothing when /proc cannot tell (then nobody can see it end).
std::optional<ProcessIdentity> own_process_identity();

// True only when the process ran where this one runs and is gone (or its id names a newer process); a
// process of another machine, boot or namespace is never known to be gone.
bool process_is_gone(const ProcessIdentity& process);

}  // namespace vantro::common
