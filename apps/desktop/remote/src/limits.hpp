#pragma once
// The remote client's own limits: what a daemon that lies or misbehaves can make it hold in memory.

#include <cstddef>
#include <string_view>

#include "vantro/common/sse_decoder.hpp"

namespace vantro::desktop::remote {

// One event of a stream: a line, or the data lines of one event together. The daemon's largest event is
// one turn event, far below this; a longer one would only grow the client's memory.
inline constexpr std::size_t kMaxStreamEvent = 64u << 20;
// An event id, sent back as Last-Event-ID on every reconnection; the daemon's ids are far shorter.
inline constexpr std::size_t kMaxEventId = 256;
// The daemon's event streams as the decoder reads them; nothing else checks that their bytes are UTF-8.
inline constexpr common::SseLimits kStreamLimits{kMaxStreamEvent, kMaxStreamEvent, kMaxEventId};
inline constexpr common::SseUtf8 kStreamUtf8 = common::SseUtf8::checked_per_line;
// A reply body read whole (RPC, health, uploads). Beyond any reply of the engine's operations.
inline constexpr std::size_t kMaxReplyBody = 256u << 20;

// What the backend information says once the daemon refuses the device's token (it was revoked).
inline constexpr std::string_view kTokenRefused = "daemon 设备 token 已失效，需要重新配对";

}  // namespace vantro::desktop::remote
