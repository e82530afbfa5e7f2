#pragma once
// Requests to a server that nobody waits for (a KILL QUERY, a cancel request) run on threads of their own.
// A server that accepts such a connection and never answers holds its thread for good, so only a few may
// be out at once; past that a request is dropped, and the statement still ends at the server's own limit.

#include <functional>

namespace vantro::database {

// Starts `request` on a detached thread; false when too many are still out or no thread could be had.
// `request` must hold only copies: it may outlive its caller and run while the process ends.
bool send_detached(std::function<void()> request);

}  // namespace vantro::database
