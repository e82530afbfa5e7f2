#pragma once
// The daemon holds a socket per waiting stranger and per device stream besides the engine's own files; a
// full reception holds more than the usual soft limit of 1,024 open files, and past it new connections
// wait for the accept loop. Nothing here waits on descriptors with select(), so a higher limit is safe for
// this process. The commands the engine starts inherit it, so it is raised only as far as the daemon needs
// (a program that closes every possible descriptor pays for each).

#include <sys/resource.h>

namespace vantro::daemon {

inline constexpr rlim_t kOpenFilesWanted = 4096;

// Raises the soft limit of open files to `kOpenFilesWanted` (the hard limit if that is lower); never lowers
// it. False when the system refused (the limit stays).
bool raise_open_file_limit();

}  // namespace vantro::daemon
