// One stream per connection: a forwarding thread waits on the stream's hub receivers and moves what they
// deliver into a bounded queue, which the HTTP library's chunked content provider drains on the
// connection's worker.
#include "event_streams.hpp"

#include <poll.h>

#include <httplib.h>

#include <charconv>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "rpc.hpp"
#include "vantro/codec/codec.hpp"
#include "vantro/common/broadcast.hpp"
#include "vantro/common/ids.hpp"
#include "vantro/daemon_wire/stream_envelope.hpp"
#include "vantro/engine/hub.hpp"

namespace vantro::daemon {

namespace {

using common::RecvStatus;

constexpr std::size_t kQueueBound = 4096;
// How often a waiting stream looks whether the daemon stops.
constexpr auto kPoll = std::chrono::milliseconds(250);

std::string notice_frame(const engine::StateNotice& notice) {
  return daemon_wire::sse_event("", daemon_wire::event_envelope(codec::write_json(notice)));
}

std::string board_frame(const engine::CheckpointStatus& status) {
  return daemon_wire::sse_event("", daemon_wire::event_envelope(codec::write_json(status)),
                                daemon_wire::kCheckpointStatusEvent);
}

// The hub number after which a client resumes, when `id` is one this hub instance gave.
std::optional<std::uint64_t> resume_point(std::string_view id, std::string_view instance) {
  const auto colon = id.rfind(':');
  if (colon == std::string_view::npos || id.substr(0, colon) != instance) return std::nullopt;
  const auto digits = id.substr(colon + 1);
  std::uint64_t seq = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), seq);
  if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return seq;
}

}  // namespace

struct EventStreams::Counts {
  std::mutex mutex;
  std::size_t open = 0;
  std::map<std::string, std::size_t, std::less<>> by_device;
  // The open streams with their sockets; a socket here is open, its worker closes it only after the
  // stream left this table.
  std::map<Stream*, int> sockets;

  void uncount(const std::string& device_id) {
    --open;
    if (auto held = by_device.find(device_id); held != by_device.end() && --held->second == 0) by_device.erase(held);
  }
};

struct EventStreams::Stream {
  std::string device_id;
  bool counted = false;  // under the counts' mutex: it holds a place
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::string> frames{": open\n\n"};  // the client learns that the subscription is in place
  std::uint64_t lost = 0;
  bool ended = false;  // the stream says what it had to and closes
  std::chrono::steady_clock::time_point last_write = std::chrono::steady_clock::now();
  std::shared_ptr<common::Wakeup> wake = std::make_shared<common::Wakeup>();
  std::string id_prefix;  // "<hub instance id>:"
  // The hub whose checkpoint board the stream carries, or none; the whole board is written when due.
  std::shared_ptr<engine::Hub> board;
  bool board_due = false;
  // Last, so that it stops before the rest goes.
  std::jthread forwarder;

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
  void add_lost(std::uint64_t count) {
    {
      std::lock_guard lock(mutex);
      lost += count;
    }
    ready.notify_one();
  }
  void resend_board() {
    {
      std::lock_guard lock(mutex);
      board_due = true;
    }
    ready.notify_one();
  }
  void end() {
    {
      std::lock_guard lock(mutex);
      ended = true;
    }
    ready.notify_one();
  }
  void push_event(const engine::SequencedEvent& e) {
    push(daemon_wire::sse_event(id_prefix + std::to_string(e.seq), daemon_wire::event_envelope(e.event->json)));
  }
  // The stream cannot go on from where the client asked: it says so and ends.
  void recovery_required(std::string_view reason, std::optional<std::uint64_t> oldest,
                         std::optional<std::uint64_t> latest) {
    push(daemon_wire::sse_event("", daemon_wire::recovery_required_envelope(reason, oldest, latest)));
    end();
  }

  // Moves what `rx` holds now into the queue; false once its feed closed.
  template <class Receiver, class Take, class Lag>
  bool forward(Receiver& rx, Take take, Lag lag) {
    for (;;) {
      auto got = rx.try_recv();
      switch (got.status) {
        case RecvStatus::item: take(std::move(*got.item)); break;
        case RecvStatus::lagged: lag(got.lost); break;
        case RecvStatus::empty: return true;
        case RecvStatus::closed: return false;
      }
    }
  }

  // Forwards from the receivers (which share `wake`) until one closes or the thread is stopped. A count on
  // the loss feed is a number of items to treat as lost. Board statuses missed are not counted as lost: the
  // whole board goes again instead.
  template <class Items, class Take>
  void start(Items items, common::BroadcastReceiver<std::uint64_t> losses, Take take, std::function<void()> forwarding,
             std::optional<common::BroadcastReceiver<engine::CheckpointStatus>> statuses = std::nullopt) {
    forwarder = std::jthread([this, items = std::move(items), losses = std::move(losses), take = std::move(take),
                              forwarding = std::move(forwarding),
                              statuses = std::move(statuses)](std::stop_token stop) mutable {
      const auto lose = [this](std::uint64_t count) { add_lost(count); };
      const auto post = [this](const engine::CheckpointStatus& status) { push(board_frame(status)); };
      const auto again = [this](std::uint64_t) { resend_board(); };
      while (!stop.stop_requested()) {
        forwarding();
        if (!forward(items, take, lose) || !forward(losses, lose, lose) ||
            (statuses && !forward(*statuses, post, again))) {
          return end();
        }
        if (!wake->wait(stop)) return;
      }
    });
  }
};

EventStreams::EventStreams(std::shared_ptr<engine::Hub> hub, StreamLimits limits, StreamWatch watch)
    : hub_(std::move(hub)),
      limits_(limits),
      watch_(std::move(watch)),
      counts_(std::make_shared<Counts>()),
      stopping_(std::make_shared<std::atomic<bool>>(false)) {}

EventStreams::~EventStreams() { stop(); }

void EventStreams::stop() { stopping_->store(true); }

namespace {

bool socket_gone(int fd) {
  pollfd entry{fd, POLLRDHUP, 0};
  return fd >= 0 && ::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

}  // namespace

// A client that closed one stream and opens the next at once would otherwise find its old place still
// held until that stream's worker looks again.
void EventStreams::reclaim_gone() {
  for (auto& [stream, fd] : counts_->sockets) {
    if (!stream->counted || !socket_gone(fd)) continue;
    stream->counted = false;
    counts_->uncount(stream->device_id);
    stream->end();
  }
}

bool EventStreams::has_place(const std::string& device_id) const {
  const auto held = counts_->by_device.find(device_id);
  return counts_->open < limits_.max_streams &&
         (held == counts_->by_device.end() || held->second < limits_.max_streams_per_device);
}

bool EventStreams::admit(const std::shared_ptr<Stream>& stream, httplib::Response& res) {
  bool admitted = false;
  if (!stopping_->load()) {
    std::lock_guard lock(counts_->mutex);
    if (!has_place(stream->device_id)) reclaim_gone();
    admitted = has_place(stream->device_id);
    if (admitted) {
      ++counts_->open;
      ++counts_->by_device[stream->device_id];
      stream->counted = true;
      counts_->sockets[stream.get()] = watch_.socket();
    }
  }
  if (admitted) return true;
  const auto reply = error_reply(transcript::ApiError::unavailable("event_streams_full", "事件流数量已达上限"));
  res.status = reply.status;
  res.set_content(reply.body, "application/json");
  return false;
}

void EventStreams::serve_session(const std::string& device_id, const std::string& session_id,
                                 const std::optional<std::string>& last_event_id, httplib::Response& res) {
  if (!common::SessionId::from_str(session_id)) {
    const auto reply = error_reply(transcript::ApiError::invalid_argument("session_id_invalid", "session id 无效"));
    res.status = reply.status;
    res.set_content(reply.body, "application/json");
    return;
  }
  auto stream = std::make_shared<Stream>();
  stream->device_id = device_id;
  if (!admit(stream, res)) return;
  const auto instance = hub_->instance_id().to_string();
  stream->id_prefix = instance + ':';
  // Resets first: one that comes before the snapshot is told needlessly rather than missed.
  auto resets = hub_->subscribe_session_resets(session_id, stream->wake);
  engine::SessionSnapshot snapshot;
  if (last_event_id && !last_event_id->empty()) {
    const auto after = resume_point(*last_event_id, instance);
    if (!after) {
      stream->recovery_required("event id is not from this daemon", std::nullopt, std::nullopt);
      return serve(stream, res);
    }
    snapshot = hub_->subscribe_session_since(session_id, *after, stream->wake);
    if (snapshot.start == engine::ReplayStart::gap) {
      stream->recovery_required("events after the given id are no longer held", snapshot.oldest_available,
                                snapshot.latest_seq);
      return serve(stream, res);
    }
  } else {
    snapshot = hub_->subscribe_session(session_id, stream->wake);
    if (snapshot.start == engine::ReplayStart::gap)
      stream->push(daemon_wire::sse_event("", daemon_wire::subscription_lost_envelope(1)));
  }
  for (const auto& e : snapshot.replay) stream->push_event(e);
  stream->start(
      std::move(snapshot.receiver), std::move(resets),
      [s = stream.get()](const engine::SequencedEvent& e) { s->push_event(e); }, watch_.forwarding);
  serve(stream, res);
}

void EventStreams::serve_notices(const std::string& device_id, bool board, httplib::Response& res) {
  auto stream = std::make_shared<Stream>();
  stream->device_id = device_id;
  if (!admit(stream, res)) return;
  auto feeds = hub_->subscribe_notices(stream->wake);
  std::optional<common::BroadcastReceiver<engine::CheckpointStatus>> statuses;
  if (board) {
    // Subscribed before the board is read (at the stream's first write): a status posted in between comes
    // twice, and the client keeps the latest of each snapshot.
    statuses = hub_->subscribe_checkpoint_statuses(stream->wake);
    stream->board = hub_;
    stream->board_due = true;
  }
  stream->start(
      std::move(feeds.notices), std::move(feeds.resets),
      [s = stream.get()](const engine::StateNotice& notice) { s->push(notice_frame(notice)); }, watch_.forwarding,
      std::move(statuses));
  serve(stream, res);
}

namespace {

// The frames the stream holds now, taken under its lock after a wait of at most `poll`.
struct Taken {
  std::deque<std::string> frames;
  std::uint64_t lost = 0;
  bool board = false;  // the whole checkpoint board follows
  bool ended = false;
};

Taken take_frames(EventStreams::Stream& stream, const std::atomic<bool>& stopping, std::chrono::milliseconds poll) {
  Taken taken;
  std::unique_lock lock(stream.mutex);
  stream.ready.wait_for(lock, poll, [&] {
    return stopping.load() || !stream.frames.empty() || stream.lost > 0 || stream.board_due || stream.ended;
  });
  taken.frames.swap(stream.frames);
  taken.lost = std::exchange(stream.lost, 0);
  // Frames the full queue turned away may hold a snapshot's last status.
  taken.board = std::exchange(stream.board_due, false) || (taken.lost > 0 && stream.board);
  taken.ended = stream.ended;
  return taken;
}

// Read after the frames were taken, so it is no older than any of them; written past the queue's bound,
// which a large board would not fit.
bool write_board(const engine::Hub& hub, httplib::DataSink& sink) {
  for (const auto& entry : hub.checkpoint_statuses()) {
    const auto frame = board_frame(entry);
    if (!sink.write(frame.data(), frame.size())) return false;
  }
  return true;
}

// Writes what was taken, a keep-alive when the stream has been silent too long; false when the connection
// must close.
bool write_taken(EventStreams::Stream& stream, const Taken& taken, std::chrono::milliseconds keep_alive,
                 httplib::DataSink& sink) {
  for (const auto& frame : taken.frames) {
    if (!sink.write(frame.data(), frame.size())) return false;
  }
  if (taken.lost > 0) {
    const auto frame = daemon_wire::sse_event("", daemon_wire::subscription_lost_envelope(taken.lost));
    if (!sink.write(frame.data(), frame.size())) return false;
  }
  if (taken.board && !write_board(*stream.board, sink)) return false;
  if (taken.ended) {
    sink.done();
    return true;
  }
  const auto now = std::chrono::steady_clock::now();
  if (!taken.frames.empty() || taken.lost > 0 || taken.board) {
    stream.last_write = now;
  } else if (now - stream.last_write >= keep_alive) {
    // A comment line keeps proxies from timing the stream out and finds a vanished client.
    if (!sink.write(": keep-alive\n\n", 14)) return false;
    stream.last_write = now;
  }
  return true;
}

}  // namespace

void EventStreams::serve(const std::shared_ptr<Stream>& stream, httplib::Response& res) {
  res.set_header("Cache-Control", "no-store");
  res.set_chunked_content_provider(
      "text/event-stream",
      [stream, stopping = stopping_, watch = watch_, keep_alive = limits_.keep_alive,
       poll = std::min<std::chrono::milliseconds>(kPoll, limits_.keep_alive)](std::size_t, httplib::DataSink& sink) {
        const Taken taken = take_frames(*stream, *stopping, poll);
        if (stopping->load()) return false;
        // Between two writes: a revoked device reads nothing more, and a client that left frees its share.
        if (!watch.paired(stream->device_id) || watch.peer_gone()) return false;
        return write_taken(*stream, taken, keep_alive, sink);
      },
      [stream, counts = counts_](bool) {
        stream->forwarder.request_stop();
        if (stream->forwarder.joinable()) stream->forwarder.join();
        std::lock_guard lock(counts->mutex);
        counts->sockets.erase(stream.get());
        if (std::exchange(stream->counted, false)) counts->uncount(stream->device_id);
      });
}

}  // namespace vantro::daemon
