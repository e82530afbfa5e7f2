// The turn stream's codecs, compiled here once for the hub, the daemon, the remote client and their tests.
#include "vantro/agent/stream_event.hpp"
#include "vantro/codec/codec.hpp"

VANTRO_CODEC_DEFINE(vantro::agent::TurnStatus);
VANTRO_CODEC_DEFINE(vantro::agent::TokenUsage);
VANTRO_CODEC_DEFINE(vantro::agent::ContextUsage);
VANTRO_CODEC_DEFINE(vantro::agent::ToolStats);
VANTRO_CODEC_DEFINE(vantro::agent::TurnStats);
VANTRO_CODEC_DEFINE(vantro::agent::StreamPayload);
VANTRO_CODEC_DEFINE(vantro::agent::StreamEvent);
