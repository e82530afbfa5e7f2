#pragma once
// The server-sent event streams: a session's turn events and the daemon-wide state notices, both fed from
// the engine's hub. Every event's data is a stream envelope.
//
// Session events carry the id "<hub instance id>:<n>", n being the number the hub's session stream gave
// the event. A client that reconnects with it as Last-Event-ID gets exactly the events numbered after n,
// the buffered ones first and then the live ones. An id of another hub instance (the daemon restarted, or
// the id was never ours), or one whose following events are no longer buffered, answers
// "recovery_required" and the stream ends: the client reloads and reopens without an id.
//
// A stream without an id starts with what the hub still holds of the session's current turn; when the
// turn's start is gone, or events were lost later (the stream fell behind the hub, the queue to the
// connection overflowed, the hub reset the session or the notices), the client is told "subscription_lost".
// A notice stream that carries the checkpoint board sends the whole board at its start and again after each
// such loss, as the client keeps the latest status of each snapshot and cannot tell which one it missed.
//
// A stream belongs to the device whose token opened it: it ends within a poll of that device's revocation,
// and each device may hold only its share of the open streams, so one cannot lock every other out.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace httplib {
struct Response;
}
namespace vantro::engine {
class Hub;
}

namespace vantro::daemon {

struct StreamLimits {
  std::size_t max_streams;             // open streams in all; each holds a worker
  std::size_t max_streams_per_device;  // of those, what one device may hold
  std::chrono::milliseconds keep_alive;
};

// What a stream asks of the server while it is open, on its connection's worker, between two writes.
struct StreamWatch {
  // Whether the device still holds its pairing; a revoked device's streams end at once.
  std::function<bool(const std::string& device_id)> paired = [](const std::string&) { return true; };
  // Whether the client has gone (a stream's client sends nothing after its request).
  std::function<bool()> peer_gone = [] { return false; };
  // The socket of the calling worker's connection, -1 when unknown: a stream full of places looks whether
  // the clients of others have gone meanwhile.
  std::function<int()> socket = [] { return -1; };
  // Called on a stream's forwarding thread each time before it looks at the hub's feeds; tests hold it there
  // to make the stream fall behind.
  std::function<void()> forwarding = [] {};
};

class EventStreams {
 public:
  EventStreams(std::shared_ptr<engine::Hub> hub, StreamLimits limits, StreamWatch watch = {});
  ~EventStreams();

  // Makes `res` the stream of the paired device `device_id`, or a 503 when `max_streams` are open already or
  // the device holds its share of them.
  void serve_session(const std::string& device_id, const std::string& session_id,
                     const std::optional<std::string>& last_event_id, httplib::Response& res);
  // With `board`, the stream also carries the hub's checkpoint board (see daemon_wire/stream_envelope.hpp).
  void serve_notices(const std::string& device_id, bool board, httplib::Response& res);
  // Ends every open stream (their connections close) and refuses new ones.
  void stop();

  struct Stream;
  struct Counts;

 private:
  bool admit(const std::shared_ptr<Stream>& stream, httplib::Response& res);
  void serve(const std::shared_ptr<Stream>& stream, httplib::Response& res);
  bool has_place(const std::string& device_id) const;  // under the counts' mutex
  void reclaim_gone();                                 // under the counts' mutex

  std::shared_ptr<engine::Hub> hub_;
  StreamLimits limits_;
  StreamWatch watch_;
  std::shared_ptr<Counts> counts_;
  std::shared_ptr<std::atomic<bool>> stopping_;
};

}  // namespace vantro::daemon
