#pragma once
// The MCP client's limits in one place: what a server may make it hold or wait for. A server is
// another program, often another party's: each bound keeps a broken or hostile one from taking all
// memory or threads.

#include <cstddef>

namespace vantro::mcp {

// One stdio message is one line; a server that never ends its line must not take all memory.
inline constexpr std::size_t kMaxMessageBytes = 32 * 1024 * 1024;
// Messages waiting for a server that reads slowly; past this a send fails instead of taking memory.
inline constexpr std::size_t kMaxQueuedBytes = 64 * 1024 * 1024;
// One answer over HTTP, the stdio message's bound for the same reason.
inline constexpr std::size_t kMaxHttpBodyBytes = 32 * 1024 * 1024;
// How long an HTTP server may take to accept the connection, and to send anything at all, in seconds.
inline constexpr long kHttpConnectTimeoutSeconds = 30;
inline constexpr long kHttpIdleTimeoutSeconds = 300;
// How long the DELETE that ends a session may take; a dead server must not hold up a close.
inline constexpr long kHttpEndTimeoutSeconds = 5;
// Requests of the server answered at once, each on a thread; the rest of a flood are refused with an error.
inline constexpr int kMaxAnsweredRequests = 16;

// One whole tool listing, all pages together (the tools' JSON text is what is counted).
inline constexpr std::size_t kMaxToolListPages = 1000;
inline constexpr std::size_t kMaxToolListTools = 10000;
inline constexpr std::size_t kMaxToolListBytes = 32 * 1024 * 1024;
// A tool's description, and its input schema in characters of JSON text: one server must not fill the
// model's context. A bigger schema has the descriptions inside it cut, then optional properties dropped.
inline constexpr std::size_t kMaxToolDescriptionChars = 2048;
inline constexpr std::size_t kMaxSchemaChars = 8192;
inline constexpr std::size_t kMaxSchemaDescriptionChars = 512;
// A listed input schema larger than this (bytes of JSON text) is not read at all.
inline constexpr std::size_t kMaxListedSchemaBytes = 1024 * 1024;
// A binary content block of a tool's result; a bigger one is not stored.
inline constexpr std::size_t kMaxBlockBytes = 32 * 1024 * 1024;

// An OAuth metadata or token answer, and the redirects one discovery request may follow.
inline constexpr std::size_t kMaxOAuthBodyBytes = 1048576;
inline constexpr int kMaxOAuthRedirects = 10;

// The tail of a child server's standard error kept for failure texts: lines, and characters per line.
inline constexpr std::size_t kMaxStderrLines = 12;
inline constexpr std::size_t kMaxStderrLineChars = 400;
// A standard error line without end is kept this far; its start is what the tail shows anyway.
inline constexpr std::size_t kMaxStderrLineBytes = 64 * 1024;

}  // namespace vantro::mcp
