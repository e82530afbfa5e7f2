// One stream per connection: a hub subscription feeding a bounded queue, drained by the HTTP library's
// chunked content provider on the connection's worker.
#include "event_streams.hpp"

#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <functional>

#include "rpc.hpp"
#include "vantro/codec/codec.hpp"
#include "vantro/common/ids.hpp"
#include "vantro/daemon_wire/stream_envelope.hpp"
#include "vantro/engine/hub.hpp"

namespace vantro::daemon {

namespace {

constexpr std::size_t kQueueBound = 4096;
constexpr auto kKeepAlive = std::chrono::seconds(15);
// How often a waiting stream looks whether the daemon stops.
constexpr auto kPoll = std::chrono::milliseconds(250);

std::string_view change_name(engine::StateNoticeKind change) {
  switch (change) {
    case engine::StateNoticeKind::turn_state_changed: return "turn_state_changed";
    case engine::StateNoticeKind::interaction_pending: return "interaction_pending";
    case engine::StateNoticeKind::interaction_resolved: return "interaction_resolved";
    case engine::StateNoticeKind::session_meta_changed: return "session_meta_changed";
    case engine::StateNoticeKind::mailbox_changed: return "mailbox_changed";
  }
  return "turn_state_changed";
}

std::string event_id(const agent::StreamEvent& event) { return event.turn_id + ':' + std::to_string(event.seq); }

}  // namespace

struct EventStreams::Stream {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::string> frames;
  std::uint64_t lost = 0;
  bool ended = false;  // the stream says what it had to and closes
  std::chrono::steady_clock::time_point last_write = std::chrono::steady_clock::now();
  std::function<void()> unsubscribe;

  void push(std::string frame) {
    {
      std::lock_guard lock(mutex);
      if (frames.size() >= kQueueBound) {
        ++lost;
      } else {
        frames.push_back(std::move(frame));
      }
    }
    ready.notify_one();
  }
};

EventStreams::EventStreams(std::shared_ptr<engine::Hub> hub, std::size_t max_streams)
    : hub_(std::move(hub)),
      max_streams_(max_streams),
      open_(std::make_shared<std::atomic<std::size_t>>(0)),
      stopping_(std::make_shared<std::atomic<bool>>(false)) {}

EventStreams::~EventStreams() { stop(); }

void EventStreams::stop() { stopping_->store(true); }

bool EventStreams::admit(httplib::Response& res) {
  if (stopping_->load() || open_->fetch_add(1) >= max_streams_) {
    if (!stopping_->load()) open_->fetch_sub(1);
    const auto reply = error_reply(transcript::ApiError::unavailable("event_streams_full", "事件流数量已达上限"));
    res.status = reply.status;
    res.set_content(reply.body, "application/json");
    return false;
  }
  return true;
}

void EventStreams::serve_session(const std::string& session_id, const std::optional<std::string>& last_event_id,
                                 httplib::Response& res) {
  if (!common::SessionId::from_str(session_id)) {
    const auto reply = error_reply(transcript::ApiError::invalid_argument("session_id_invalid", "session id 无效"));
    res.status = reply.status;
    res.set_content(reply.body, "application/json");
    return;
  }
  if (!admit(res)) return;
  auto stream = std::make_shared<Stream>();
  if (last_event_id && !last_event_id->empty()) {
    stream->push(daemon_wire::sse_event(
        "", daemon_wire::recovery_required_envelope("event replay is not available", std::nullopt, std::nullopt)));
    stream->ended = true;
  } else {
    std::weak_ptr<Stream> weak = stream;
    const auto token = hub_->subscribe_events(session_id, [weak](const agent::StreamEvent& event) {
      if (auto target = weak.lock())
        target->push(daemon_wire::sse_event(event_id(event), daemon_wire::event_envelope(codec::write_json(event))));
    });
    stream->unsubscribe = [hub = hub_, token] { hub->unsubscribe_events(token); };
  }
  serve(stream, res);
}

void EventStreams::serve_notices(httplib::Response& res) {
  if (!admit(res)) return;
  auto stream = std::make_shared<Stream>();
  std::weak_ptr<Stream> weak = stream;
  const auto token = hub_->subscribe_notices([weak](const engine::StateNotice& notice) {
    auto target = weak.lock();
    if (!target) return;
    const daemon_wire::NoticeWire wire{
        notice.session_id, notice.turn_id.empty() ? std::nullopt : std::optional<std::string>(notice.turn_id),
        std::string(change_name(notice.change))};
    target->push(daemon_wire::sse_event("", daemon_wire::event_envelope(codec::write_json(wire))));
  });
  stream->unsubscribe = [hub = hub_, token] { hub->unsubscribe_notices(token); };
  serve(stream, res);
}

void EventStreams::serve(const std::shared_ptr<Stream>& stream, httplib::Response& res) {
  // A comment first: the client learns that the subscription is in place before any event exists.
  stream->push(": open\n\n");
  res.set_header("Cache-Control", "no-store");
  res.set_chunked_content_provider(
      "text/event-stream",
      [stream, stopping = stopping_](std::size_t, httplib::DataSink& sink) {
        std::deque<std::string> frames;
        std::uint64_t lost = 0;
        bool ended = false;
        {
          std::unique_lock lock(stream->mutex);
          stream->ready.wait_for(lock, kPoll, [&] {
            return stopping->load() || !stream->frames.empty() || stream->lost > 0 || stream->ended;
          });
          frames.swap(stream->frames);
          lost = std::exchange(stream->lost, 0);
          ended = stream->ended;
        }
        if (stopping->load()) return false;
        for (const auto& frame : frames) {
          if (!sink.write(frame.data(), frame.size())) return false;
        }
        if (lost > 0) {
          const auto frame = daemon_wire::sse_event("", daemon_wire::subscription_lost_envelope(lost));
          if (!sink.write(frame.data(), frame.size())) return false;
        }
        if (ended) {
          sink.done();
          return true;
        }
        const auto now = std::chrono::steady_clock::now();
        if (!frames.empty() || lost > 0) {
          stream->last_write = now;
        } else if (now - stream->last_write >= kKeepAlive) {
          // A comment line keeps proxies from timing the stream out and finds a vanished client.
          if (!sink.write(": keep-alive\n\n", 14)) return false;
          stream->last_write = now;
        }
        return true;
      },
      [stream, open = open_](bool) {
        if (stream->unsubscribe) stream->unsubscribe();
        open->fetch_sub(1);
      });
}

}  // namespace vantro::daemon
