#pragma once
// How much stored content one model request may carry, in one place. Each bound keeps a request within
// what providers accept and leaves the model room to answer; what is cut says so in the text.

#include <cstddef>
#include <cstdint>

namespace vantro::context {

// An image object read into memory at all: a bigger one becomes a placeholder without being read.
inline constexpr std::uint64_t kMaxImageReadBytes = 134'217'728;
// An image as sent in a request; a larger one is re-encoded as JPEG and shrunk until it fits.
inline constexpr std::size_t kMaxImageRequestBytes = 7'864'320;
// Pixels of an image before it is decoded: a small file may claim a canvas that fills memory.
inline constexpr std::uint64_t kMaxImagePixels = 100'000'000;

// The file text one round may add in all, and the most one file may add.
inline constexpr std::uint64_t kRoundFileBudget = 65'536;
inline constexpr std::uint64_t kMaxFileTextBytes = 32'768;

// An instructions file in the system prompt, in characters; the rest is left to be read on request.
inline constexpr std::size_t kMaxInstructionsChars = 32'768;
// The remembered facts of one scope in the system prompt, in bytes; the rest are said to be omitted.
inline constexpr std::size_t kMemoryScopeBudget = 16'384;

}  // namespace vantro::context
