#pragma once
// The event-stream decoder under the names the model clients and their neighbours use.

#include "vantro/common/sse_decoder.hpp"

namespace vantro::llm {

using common::SseDecoder;
using common::SseEvent;
using common::SseLimits;

}  // namespace vantro::llm
