#pragma once
// The server-sent event streams: a session's turn events and the daemon-wide state notices, both fed from
// the engine's hub. Every event's data is a stream envelope; session events carry an id ("<turn id>:<seq>")
// that a client sends back as Last-Event-ID.
//
// Resumption: the hub offers no read of a session's events after a given one yet, so a stream asked to
// resume answers "recovery_required" and ends, and the client reloads and reopens from the live position.
// `resume` is the one place where a read of the hub's buffered events since the given id goes.
//
// Hub sinks must not block: each stream has a bounded queue, and events that do not fit are counted and
// told to the client as "subscription_lost".

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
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
  EventStreams(std::shared_ptr<engine::Hub> hub, std::size_t max_streams);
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
  std::shared_ptr<std::atomic<std::size_t>> open_;
  std::shared_ptr<std::atomic<bool>> stopping_;
};

}  // namespace vantro::daemon
