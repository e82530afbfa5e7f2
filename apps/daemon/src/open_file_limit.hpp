#pragma once
// The daemon holds a socket per waiting stranger and per device stream besides the engine's own files; the
// usual soft limit of 1,024 open files is below what its reception alone may hold, and once it is reached
// no device can connect. Nothing here waits on descriptors with select(), so the hard limit is safe to use.

namespace vantro::daemon {

// Raises the soft limit of open files to the hard one; false when the system refused (the limit stays).
bool raise_open_file_limit();

}  // namespace vantro::daemon
