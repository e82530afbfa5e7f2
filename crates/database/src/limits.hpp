#pragma once
// The database tools' limits in one place: what one reply or result may hold, and how long the waits
// around a driver last.

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace vantro::database {

// Row data one SQL result may gather: past it the call fails rather than hold more in memory.
inline constexpr std::uint64_t kMaxResultBytes = std::uint64_t{64} << 20;

// A Redis reply nested deeper than any command answers is a broken or hostile server.
inline constexpr int kMaxReplyDepth = 64;
// One string of a Redis reply: a bigger one is refused rather than read into memory.
inline constexpr std::size_t kMaxBulkBytes = 64 * 1024 * 1024;
// All the bytes of one reply, and its values at any depth, for the same reason.
inline constexpr std::size_t kMaxReplyBytes = 2 * kMaxBulkBytes;
inline constexpr std::int64_t kMaxReplyValues = 1'000'000;
// Room reserved up front for the members an aggregate announces: the count is the peer's claim.
inline constexpr std::int64_t kMaxReplyReserve = 4096;
// A server error becomes the call's failure text, which nothing cuts further on.
inline constexpr std::size_t kMaxServerErrorBytes = 1024;
// A key's type is one short word: a server that answers more has it cut.
inline constexpr std::size_t kMaxTypeNameBytes = 64;

// Cancel requests (a PostgreSQL cancel, a MySQL kill) still running on threads of their own: past these
// a cancel is not sent rather than pile up threads behind a server that does not answer.
inline constexpr int kMaxDetachedRequests = 8;
// How long the connection that asks MySQL for a kill may take to connect, and then to get its answer.
inline constexpr std::uint64_t kKillTimeoutMs = 5000;
// How long a stopped driver gets to notice its shut socket before it is left behind.
inline constexpr auto kStopGrace = std::chrono::seconds(2);
// How long a driver thread waits for the next call before it ends.
inline constexpr auto kIdleThreadLife = std::chrono::seconds(30);
// How long a locked SQLite database is waited for before the statement fails as busy.
inline constexpr auto kSqliteBusyTimeout = std::chrono::milliseconds(5000);

}  // namespace vantro::database
