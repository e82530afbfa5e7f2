#pragma once
// The daemon's event streams: a session's turn events and the global notices with the engine's checkpoint
// board, read as server-sent events whose data is an envelope ("event", "subscription_lost",
// "recovery_required") and published into the remote engine's hub; reopened after an end or a failed
// opening with a growing, capped pause.

#include <atomic>
#include <expected>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "vantro/agent/stream_event.hpp"
#include "vantro/daemon_wire/stream_envelope.hpp"
#include "vantro/engine/hub.hpp"

namespace vantro::desktop::remote {

class RemoteEngine;

// The envelopes of a session's stream and of the notice stream, whose events of the checkpoint board's type
// carry the board's records.
using SessionEnvelope = daemon_wire::StreamEnvelope<agent::StreamEvent>;
using NoticeEnvelope = daemon_wire::StreamEnvelope<engine::StateNotice>;
using BoardEnvelope = daemon_wire::StreamEnvelope<engine::CheckpointStatus>;

// The outcome of a stream's first opening: nothing, or "打开 daemon 事件流失败：…" /
// "daemon 事件流返回 HTTP …". After a failed first opening the task has ended.
using FirstOpening = std::promise<std::expected<void, std::string>>;

// The notice stream for the life of the engine.
std::jthread start_notice_stream(RemoteEngine& engine, std::shared_ptr<FirstOpening> opened);
// A session stream's thread, and whether its task has ended, so that joining it cannot wait.
struct TurnReader {
  std::atomic<bool> ended = false;
  std::jthread thread;  // last: it is joined before the flag goes
};

// One session's stream, resumed from `last_event_id`, until its stop is requested.
std::shared_ptr<TurnReader> start_turn_stream(RemoteEngine& engine, std::string session_id,
                                              std::optional<std::string> last_event_id,
                                              std::shared_ptr<FirstOpening> opened);

}  // namespace vantro::desktop::remote

// Compiled once, in streams.cpp.
VANTRO_CODEC_DECLARE(vantro::desktop::remote::SessionEnvelope);
VANTRO_CODEC_DECLARE(vantro::desktop::remote::NoticeEnvelope);
VANTRO_CODEC_DECLARE(vantro::desktop::remote::BoardEnvelope);
