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

#include <atomic>
#include <chrono>
#include <cstddef>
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

class EventStreams {
 public:
  EventStreams(std::shared_ptr<engine::Hub> hub, std::size_t max_streams, std::chrono::milliseconds keep_alive);
  ~EventStreams();

  // Makes `res` the stream, or a 503 when `max_streams` are open already.
  void serve_session(const std::string& session_id, const std::optional<std::string>& last_event_id,
                     httplib::Response& res);
  void serve_notices(httplib::Response& res);
  // Ends every open stream (their connections close) and refuses new ones.
  void stop();

  struct Stream;

 private:
  bool admit(httplib::Response& res);
  void serve(const std::shared_ptr<Stream>& stream, httplib::Response& res);

  std::shared_ptr<engine::Hub> hub_;
  std::size_t max_streams_;
  std::chrono::milliseconds keep_alive_;
  std::shared_ptr<std::atomic<std::size_t>> open_;
  std::shared_ptr<std::atomic<bool>> stopping_;
};

}  // namespace vantro::daemon
