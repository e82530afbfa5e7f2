#pragma once
// The shell tool's limits in one place: how long a foreground command may run, and how much of its
// output the model is shown and the store keeps.

#include <cstdint>

namespace vantro::shell {

// The longest time limit a foreground command may ask for; slower work belongs in the background.
inline constexpr std::uint64_t kMaxTimeoutMs = 60000;

// Characters kept of each stream: its start and its latest end, the middle counted but dropped so that
// a chatty command cannot fill the model's context.
inline constexpr std::uint64_t kStdoutHeadChars = 6144;
inline constexpr std::uint64_t kStdoutTailChars = 12288;
inline constexpr std::uint64_t kStderrHeadChars = 3072;
inline constexpr std::uint64_t kStderrTailChars = 6144;
// Bytes of a command's whole output stored from its start and from its end, so that a command printing
// gigabytes fills neither the disk nor the object store.
inline constexpr std::uint64_t kSpoolHeadBytes = std::uint64_t{8} << 20;
inline constexpr std::uint64_t kSpoolTailBytes = std::uint64_t{8} << 20;
// Bytes of output held in memory before the spool makes a file: most commands print less, and their
// output is stored without a temporary file.
inline constexpr std::uint64_t kSpoolMemoryBytes = std::uint64_t{64} << 10;

}  // namespace vantro::shell
