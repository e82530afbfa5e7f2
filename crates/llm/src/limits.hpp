#pragma once
// The model client's limits in one place: what a provider's answer may make it hold, and how much of a
// failure reaches the user and the log.

#include <cstddef>

namespace vantro::llm {

// One Bedrock event-stream frame: a bigger one is refused before anything of it is kept.
inline constexpr std::size_t kMaxEventFrameBytes = 32 * 1024 * 1024;
// An image handed to a provider, as base64 text and decoded: a bigger one becomes a placeholder text.
inline constexpr std::size_t kMaxImageBase64Bytes = 29'360'128;
inline constexpr std::size_t kMaxImageBytes = 20'971'520;
// Warnings one stream collects; a stream that keeps going wrong gets one note that the rest were dropped.
inline constexpr std::size_t kMaxStreamWarnings = 100;
// A stream's first warnings reach the user as notices; a flood of them stays in the log.
inline constexpr std::size_t kMaxStreamNotices = 10;
// The body of a failed HTTP answer quoted in the error, and a failure text sent inside a stream: the
// text reaches the user and the log, and a flood is cut.
inline constexpr std::size_t kMaxErrorBodyBytes = 2000;
inline constexpr std::size_t kMaxErrorTextBytes = 2000;
// What libcurl hands the socket per write of a request body: a long conversation's body goes out in a few
// writes rather than one per 64 KiB.
inline constexpr std::size_t kUploadBufferBytes = 1024 * 1024;
// The request summary a failure logs.
inline constexpr std::size_t kMaxLoggedRequestBytes = 0x20000;

}  // namespace vantro::llm
