// Each stream runs on its own thread as one blocking transfer per connection: the head decides whether the
// opening succeeded, then the body is fed to the event reader until it ends, fails or is cancelled.
#include "streams.hpp"

#include <condition_variable>
#include <mutex>
#include <vector>

#include "engine_access.hpp"
#include "limits.hpp"
#include "replies.hpp"
#include "vantro/agent/stream_event.hpp"
#include "vantro/codec/codec.hpp"
#include "vantro/daemon_wire/stream_envelope.hpp"
#include "vantro/telemetry/logging.hpp"

VANTRO_CODEC_DEFINE(vantro::desktop::remote::SessionEnvelope);
VANTRO_CODEC_DEFINE(vantro::desktop::remote::NoticeEnvelope);
VANTRO_CODEC_DEFINE(vantro::desktop::remote::BoardEnvelope);

namespace vantro::desktop::remote {
namespace {

constexpr std::string_view kTarget = "vantro_desktop_lib::remote";

void warn(std::string_view message, std::initializer_list<telemetry::Field> fields) {
  telemetry::log(telemetry::Level::warn, kTarget, message, fields);
}

std::string optional_number(std::optional<std::uint64_t> value) {
  return value ? std::to_string(*value) : std::string("none");
}

// Sleeps, or returns false at once when a stop is requested.
bool pause(std::stop_token stop, std::chrono::milliseconds length) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  return !wake.wait_for(lock, stop, length, [] { return false; });
}

enum class Kind { session, notices };

struct Connection {
  enum class End { ended, open_failed, cancelled } end = End::ended;
  std::string failure;   // with open_failed
  bool refused = false;  // the daemon refused the token (401 or 403)
  bool saw_event = false;
};

struct StreamTask {
  RemoteEngine& engine;
  Kind kind;
  std::string session_id;  // with a session stream
  std::optional<std::string> last_id;
  // The next opening starts where the daemon is now, not where the reader left: what happened between the
  // two (a whole turn, while the daemon restarted) is told as a loss once the new stream is in place, so the
  // reload it leads to comes after anything the stream no longer brings.
  bool reload_when_open = false;

  std::string path() const {
    return kind == Kind::notices ? std::string("/api/events/notices") : "/api/sessions/" + session_id + "/events";
  }

  // One envelope; false when reading must end (a replay the daemon cannot serve).
  bool handle(const common::SseEvent& event, Connection& connection) {
    if (!event.id.empty()) {
      last_id = event.id;
      if (kind == Kind::session) RemoteEngine::Private::remember_event_id(engine, session_id, event.id);
    }
    const auto outcome = read(event, connection);
    if (outcome == Outcome::reload) return false;
    if (outcome == Outcome::refused) {
      // An event that cannot be read is a gap like any other: a `turn_end` among them would leave the turn
      // running for ever in the view, so the subscribers are told and reload what the turn holds.
      lost();
    }
    return true;
  }

  enum class Outcome { read, refused, reload };

  Outcome read(const common::SseEvent& event, Connection& connection) {
    if (kind == Kind::session) return read_envelope<SessionEnvelope>(event.data, connection);
    if (event.event != daemon_wire::kCheckpointStatusEvent)
      return read_envelope<NoticeEnvelope>(event.data, connection);
    // A status that cannot be read is left out: no reload of the page would bring it back, and the next
    // status of its snapshot takes its place.
    const auto outcome = read_envelope<BoardEnvelope>(event.data, connection);
    return outcome == Outcome::refused ? Outcome::read : outcome;
  }

  template <class Envelope>
  Outcome read_envelope(std::string_view data, Connection& connection) {
    Envelope envelope;
    codec::RecordReadError error;
    if (!codec::read_json(data, envelope, error)) return refused(error.message());
    return std::visit([&](auto& variant) { return take(variant, connection); }, envelope);
  }

  Outcome refused(const std::string& error) {
    warn("remote daemon sent an invalid SSE envelope", {{"error", error}});
    return Outcome::refused;
  }

  Outcome take(SessionEnvelope::Event& carried, Connection& connection) {
    const bool turn_end = std::holds_alternative<agent::payload::TurnEnd>(carried.event.payload);
    engine.hub()->emit(std::move(carried.event));
    if (turn_end) RemoteEngine::Private::forget_event_id(engine, session_id);
    connection.saw_event = true;
    return Outcome::read;
  }

  Outcome take(NoticeEnvelope::Event& carried, Connection& connection) {
    engine.hub()->publish(carried.event);
    connection.saw_event = true;
    return Outcome::read;
  }

  Outcome take(BoardEnvelope::Event& carried, Connection& connection) {
    engine.hub()->post_checkpoint_status(std::move(carried.event));
    connection.saw_event = true;
    return Outcome::read;
  }

  Outcome take(const daemon_wire::SubscriptionLost& loss, Connection&) {
    warn("remote daemon event subscription lagged", {{"skipped", std::to_string(loss.skipped)}});
    lost();
    return Outcome::read;
  }

  Outcome take(const daemon_wire::RecoveryRequired& recovery, Connection&) {
    warn("remote daemon event replay requires an authoritative reload",
         {{"reason", recovery.reason},
          {"oldest_available", optional_number(recovery.oldest_available)},
          {"latest_available", optional_number(recovery.latest_available)}});
    lost();
    last_id.reset();
    reload_when_open = true;
    return Outcome::reload;
  }

  void lost() {
    if (kind == Kind::session) {
      engine.reset_turn_stream(session_id);
    } else {
      engine.hub()->signal_notice_reset(1);
    }
  }

  // Opens the stream and reads it to its end. `opened` is told how the opening went.
  Connection connect_once(std::stop_token stop, FirstOpening* opened) {
    const auto& timing = RemoteEngine::Private::timing(engine);
    Connection connection;
    common::SseDecoder decoder(kStreamLimits, kStreamUtf8);
    std::vector<common::SseEvent> events;
    bool open = false;
    HttpRequest request;
    request.url = engine.base_url() + path();
    request.headers = auth_headers(RemoteEngine::Private::token(engine));
    request.headers.emplace_back("Accept: text/event-stream");
    if (kind == Kind::session && last_id) request.headers.push_back("Last-Event-ID: " + *last_id);
    // The board comes whole with every opening; a daemon without it sends the notices alone.
    if (kind == Kind::notices) request.headers.push_back("Prefer: " + std::string(daemon_wire::kCheckpointStatusEvent));
    // A daemon that accepts the connection but never answers must not hold the stream (or start-up).
    request.head_timeout = timing.stream_head_limit;
    // A half-open connection brings neither bytes nor an error; the daemon's keep-alives tell it apart.
    request.idle_timeout = timing.stream_idle_limit;
    request.stop = stop;
    request.on_head = [&](long status) {
      if (status < 200 || status > 299) {
        connection.end = Connection::End::open_failed;
        connection.failure = "daemon 事件流返回 HTTP " + status_text(status);
        connection.refused = status == 401 || status == 403;
        return false;
      }
      open = true;
      if (opened) opened->set_value({});
      if (std::exchange(reload_when_open, false)) lost();
      return true;
    };
    request.on_data = [&](std::string_view piece) {
      events.clear();
      const auto failure = decoder.feed(piece, events);
      for (const auto& event : events)
        if (!handle(event, connection)) return false;
      if (failure) {
        warn("remote daemon event stream closed", {{"error", *failure}});
        return false;
      }
      return true;
    };
    auto result = RemoteEngine::Private::client(engine).send(request);
    if (!result) {
      if (result.error().cancelled) {
        connection.end = Connection::End::cancelled;
      } else if (!open) {
        connection.end = Connection::End::open_failed;
        connection.failure = "打开 daemon 事件流失败：" + result.error().text;
      } else {
        warn("remote daemon event stream closed", {{"error", result.error().text}});
      }
    }
    if (opened && !open) {
      opened->set_value(std::unexpected(connection.end == Connection::End::cancelled ? std::string("cancelled")
                                                                                     : connection.failure));
    }
    return connection;
  }

  // Reopens after every end until the stop: the pause grows while connections bring nothing, and resets
  // as soon as one carries an event.
  void run(std::stop_token stop, const std::shared_ptr<FirstOpening>& opened) {
    const auto& timing = RemoteEngine::Private::timing(engine);
    auto connection = connect_once(stop, opened.get());
    if (connection.end != Connection::End::ended) return;
    auto ended_pause = timing.reopen_pause;
    auto failed_wait = timing.retry_wait;
    for (;;) {
      if (connection.end == Connection::End::cancelled) return;
      if (connection.end == Connection::End::open_failed) {
        warn(kind == Kind::session ? "reconnecting remote turn stream" : "reconnecting remote notice stream",
             kind == Kind::session
                 ? std::initializer_list<telemetry::Field>{{"error", connection.failure}, {"session_id", session_id}}
                 : std::initializer_list<telemetry::Field>{{"error", connection.failure}});
        // A revoked device learns it here at once, not at the health monitor's next look.
        if (connection.refused) engine.mark_unreachable(std::string(kTokenRefused));
        if (!pause(stop, failed_wait)) return;
        failed_wait = std::min(failed_wait * 2, timing.backoff_cap);
      } else {
        failed_wait = timing.retry_wait;
        ended_pause = connection.saw_event ? timing.reopen_pause : ended_pause;
        if (!pause(stop, ended_pause)) return;
        ended_pause = connection.saw_event ? timing.reopen_pause : std::min(ended_pause * 2, timing.backoff_cap);
      }
      // Notices are not replayed: each reconnection starts from the daemon's live position, and what came
      // meanwhile is told as a loss once the new stream is open.
      if (kind == Kind::notices) {
        last_id.reset();
        reload_when_open = true;
      }
      // Without an id the daemon replays only a turn still running: one that ran whole while this stream
      // was down (the daemon restarted in between) would never reach the page, so the reopening counts as a loss.
      if (kind == Kind::session && !last_id) reload_when_open = true;
      connection = connect_once(stop, nullptr);
    }
  }
};

}  // namespace

std::jthread start_notice_stream(RemoteEngine& engine, std::shared_ptr<FirstOpening> opened) {
  return std::jthread([&engine, opened = std::move(opened)](std::stop_token stop) {
    StreamTask task{engine, Kind::notices, {}, std::nullopt};
    task.run(stop, opened);
  });
}

std::shared_ptr<TurnReader> start_turn_stream(RemoteEngine& engine, std::string session_id,
                                              std::optional<std::string> last_event_id,
                                              std::shared_ptr<FirstOpening> opened) {
  auto reader = std::make_shared<TurnReader>();
  reader->thread = std::jthread([&engine, opened = std::move(opened), session_id = std::move(session_id), last_event_id,
                                 ended = &reader->ended](std::stop_token stop) mutable {
    StreamTask task{engine, Kind::session, std::move(session_id), std::move(last_event_id)};
    task.run(stop, opened);
    *ended = true;
  });
  return reader;
}

}  // namespace vantro::desktop::remote
